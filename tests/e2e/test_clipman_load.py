"""clipman on a machine with more work than cores: a batch of 40 after one link made by hand
reaches clipman, alone and beside a `wl-paste --watch`, every link of it, on sway
with XWayland (the program on X11) and with no X server (the program sets the clipboard
through data control), three runs of each, while `stress-ng --cpu 4` keeps two cores busy.

Starved of time, clipman takes the clipboard over with its copy of a link up to three times
later than it did a moment before, and its copy of a link may come after the next one. Should
a link still reach no reader, its line must say so.

pyatspi stays on the first session's bus, so each test class runs in a process of its own
(wayland.main_apart)."""

import shutil
import subprocess
import tempfile

import harness
import wayland

RUNS = 3


class ClipmanOnABusyMachine(wayland.DrivenThroughAccessibility, wayland.BatchesBehindTheCompositor,
                            wayland.WaylandTest):
    maxDiff = None  # which links a history lacks

    @classmethod
    def setUpClass(cls):
        if not shutil.which("stress-ng"):
            raise harness.HarnessError("stress-ng is not installed (scripts/install-deps installs it)")
        super().setUpClass()
        load = subprocess.Popen(["stress-ng", "--cpu", "4", "--temp-path", tempfile.gettempdir()],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        cls.addClassCleanup(cls.end_load, load)

    @staticmethod
    def end_load(load):
        ended = load.poll() is not None  # before its time: the tests ran on a quiet machine
        load.terminate()
        _, errors = load.communicate()
        if ended:
            raise harness.HarnessError(f"stress-ng ended early: {errors.strip()}")

    def every_link_reaches_clipman(self, watchers):
        # clipman's history comes sorted: each change is stored by a `clipman store` of its
        # own, and on a starved machine the one for clipman's copy of the link made by hand
        # may end after the next link's, which moves that link behind it (clipman keeps a text
        # once, where it last stored it). The list shows the order; here every link must be
        # kept.
        histories = self.start_readers(watchers, clipman=True)
        try:
            self.batch_of_40_after_one(histories)
        except AssertionError:
            self.assert_lost_links_are_marked(histories)
            raise


# Each run with a program of its own, as a user's next start of it.
for run in range(1, RUNS + 1):
    setattr(ClipmanOnABusyMachine, f"test_clipman_alone_keeps_every_link_run_{run}",
            lambda self: self.every_link_reaches_clipman(0))
    setattr(ClipmanOnABusyMachine, f"test_clipman_and_a_watcher_keep_every_link_run_{run}",
            lambda self: self.every_link_reaches_clipman(1))


class WithXwayland(ClipmanOnABusyMachine):
    pass


class WithNoXServer(ClipmanOnABusyMachine):
    xwayland = False


del ClipmanOnABusyMachine  # its tests run in the two classes above

if __name__ == "__main__":
    wayland.main_apart([WithXwayland, WithNoXServer])
