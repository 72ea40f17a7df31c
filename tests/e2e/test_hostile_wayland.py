"""Wayland clients that misbehave cost the program no more than their own requests. On a
headless sway with no X server (the program on Qt's Wayland platform, setting the clipboard
through data control), data control clients of our own (hostile_data_control.cpp): one asks
for the link ten times into pipes it filled beforehand and never reads, one takes the
clipboard over and serves a text that never ends."""

import os
import re
import sys
import time

import harness
import wayland

# The most of another program's text the program reads when it takes the clipboard over.
OFFERED_TEXT_CAP = 4 * 1024 * 1024


def client_path():
    return os.environ.get("VANTREL_HOSTILE_DATA_CONTROL") or os.path.join(
        os.path.dirname(os.path.dirname(harness.PROGRAM)), "tests", "e2e", "vantrel_hostile_data_control")


def peak_memory(pid):
    """The process's peak resident set (VmHWM), in bytes."""
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", status.read(), re.MULTILINE).group(1)) * 1024


class HostileClientsTest(wayland.DrivenThroughAccessibility, wayland.WaylandTest):
    xwayland = False
    program_env = {"QT_LOGGING_RULES": "vantrel.readers.debug=true;vantrel.wayland.debug=true"}

    def start_client(self, *args):
        """Starts a hostile client in that mode until the test ends; its output is its log,
        named after the mode."""
        process = self.session.spawn(args[0], [client_path(), *args])
        self.addCleanup(harness._end, process)

    def client_said(self, mode, prefix):
        """The line of the client's output that starts with prefix, or None."""
        return next((line for line in self.session.log(mode).splitlines() if line.startswith(prefix)), None)

    def copy_one_link(self):
        self.enter_first_link()
        self.copy_links()
        self.wait_for_links(1)
        harness.wait_until(lambda: self.session.wayland_clipboard() == self.link(1), "the link on the clipboard")

    def test_a_reader_that_never_drains_its_pipes_does_not_stop_the_window(self):
        self.copy_one_link()
        self.start_client("stuck-reader", "10")
        # The window answers AT-SPI on its event loop's thread: the longest answer, from
        # before the requests until well past their deadline, is the longest the loop stood
        # still.
        longest = 0.0
        asked_at = None
        give_up = time.monotonic() + 60
        while asked_at is None or time.monotonic() < asked_at + 3:
            self.assertLess(time.monotonic(), give_up, "the client never asked")
            started = time.monotonic()
            self.copy.enabled
            longest = max(longest, time.monotonic() - started)
            if asked_at is None and self.client_said("stuck-reader", "asked 10"):
                asked_at = time.monotonic()
            time.sleep(0.01)
        print(f"\nten requests into full pipes: the window's longest answer took {longest * 1000:.0f} ms",
              file=sys.stderr)
        self.assertLess(longest, 3.0)
        # The others still get the link.
        self.assertEqual(self.session.wayland_clipboard(), self.link(1))

    def test_a_program_serving_endless_text_is_read_only_up_to_the_cap(self):
        self.copy_one_link()
        before = peak_memory(self.program.pid)
        self.start_client("endless-owner")
        served = harness.wait_until(lambda: self.client_said("endless-owner", "served "),
                                    "the program to stop reading the endless text")
        after = peak_memory(self.program.pid)
        served_bytes = int(served.split()[1])
        print(f"\nendless text: the program read {served_bytes / 2**20:.1f} MB of it; its peak memory "
              f"{before / 2**20:.0f} MB before, {after / 2**20:.0f} MB after", file=sys.stderr)
        # What the pipe holds besides the cap, and a margin.
        self.assertLess(served_bytes, OFFERED_TEXT_CAP + 2**20)
        self.assertLess(after - before, 100 * 2**20)
        self.assertTrue(self.copy.enabled)


if __name__ == "__main__":
    wayland.main()
