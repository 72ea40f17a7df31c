"""KDE Plasma: its compositor KWin, headless, and its clipboard history Klipper, each link of a
batch after one made by hand reaching every reader:

- KWin with XWayland: the program, given DISPLAY beside WAYLAND_DISPLAY, runs on X11; Klipper
  and a `wl-paste --watch` on Wayland read through KWin's bridge and each keep a batch of 40;
- KWin with no X server: the program runs on Qt's Wayland platform and sets the clipboard
  through KWin's data control, so presses through AT-SPI copy; two `wl-paste --watch` and
  Klipper each keep a batch of 40;
- Klipper on X11 (Xvfb) beside CopyQ: each keeps a batch of 20, and each line's description
  names both, Klipper by its desktop entry's name.

On Wayland the summary under the list counts the compositor's reads: at least one a link for
each reader. The window is driven through AT-SPI on KWin (nothing drives its windows from
outside), with xdotool on Xvfb.

Where KWin or Klipper is not installed, or KWin cannot start, their tests are skipped with
the reason and the script exits with 77 (CTest's SKIP_RETURN_CODE); with CI=true, where
scripts/install-deps has installed them, they fail instead. pyatspi stays on the first
session's bus, so each test class runs in a process of its own (wayland.main_apart).
"""

import os
import re
import shutil
import unittest

import harness
import readers
import compositors
import mainwindow
import wayland
from mainwindow import MANUAL, SUMMARY, centre
from test_readers import BatchTest, link

SKIPPED = 77


def unavailable(reason):
    """Skips the test class for this reason; fails it in CI, where nothing may be missing."""
    if os.environ.get("CI", "").lower() == "true":
        raise harness.HarnessError(f"{reason} (not skipped with CI=true)")
    raise unittest.SkipTest(reason)


def require(*programs):
    missing = [program for program in programs if not shutil.which(program)]
    if missing:
        unavailable(f"{', '.join(missing)} not installed (Debian: kwin-wayland, plasma-workspace; "
                    "scripts/install-deps installs them)")


class KWinTest(wayland.DrivenThroughAccessibility, wayland.BatchesBehindTheCompositor,
               wayland.WaylandTest):
    compositor = "kwin"
    maxDiff = None  # which links a history lacks

    @classmethod
    def setUpClass(cls):
        require("kwin_wayland", "klipper")
        try:
            super().setUpClass()
        except compositors.CompositorFailed as error:
            unavailable(f"KWin cannot start here: {error}")


class KWinWithXwayland(KWinTest):
    def test_klipper_and_a_watcher_on_wayland_each_keep_every_link_of_a_batch_of_40(self):
        # Given both displays, the program chose X11: its window is one of XWayland's.
        self.assertTrue(self.session.find_windows(pid=self.program.pid))
        self.batch_of_40_after_one(self.start_readers(1, klipper=True))
        self.assert_summary_counts_reads(2)


class KWinWithNoXServer(KWinTest):
    xwayland = False

    def test_two_watchers_and_klipper_each_keep_every_link_of_a_batch_of_40(self):
        self.batch_of_40_after_one(self.start_readers(2, klipper=True))
        self.assert_summary_counts_reads(3)


class KlipperOnX11(BatchTest):
    @classmethod
    def setUpClass(cls):
        require("klipper")
        super().setUpClass()

    def before_program(self):
        self.copyq = readers.CopyQ(self.session)
        self.addCleanup(self.copyq.stop)
        self.klipper = readers.Klipper(self.session)
        self.addCleanup(self.klipper.stop)

    def assert_each_keeps(self, expected):
        """Waits until CopyQ and Klipper hold as many links as expected, then checks them:
        Klipper's in order: it adds each text to its history as it reads it, before it reads
        the next change, so its order is that of its reads, which the program decides; CopyQ's
        sorted, as it may swap neighbours (each stored by a process of its own). What
        wayland.kept leaves out is left out (CopyQ's answer ends with a line break)."""
        kept = wayland.kept
        histories = {"Klipper": self.klipper.history, "CopyQ": self.copyq.history}
        try:
            harness.wait_until(lambda: all(len(kept(history)) >= len(expected)
                                           for history in histories.values()),
                               f"CopyQ and Klipper to keep {len(expected)} links", timeout=30)
        finally:
            with self.subTest(reader="Klipper"):
                self.assertEqual(kept(self.klipper.history), expected)
            with self.subTest(reader="CopyQ"):
                self.assertEqual(sorted(kept(self.copyq.history)), expected)

    def descriptions(self):
        return mainwindow.descriptions(self.program)

    def test_klipper_and_copyq_each_keep_every_link_of_a_batch_of_20_and_are_named(self):
        self.enter_first_name()
        self.session.click(self.window, *centre(self.program, MANUAL))
        self.copy(1)
        self.assert_each_keeps([link(1)])
        self.make_a_batch(2, 20, check_stored=False)
        self.assert_each_keeps([link(number) for number in range(1, 22)])

        summary = self.program.control(SUMMARY, role="label")
        pattern = "20 ссылок: (CopyQ — 20, Klipper — 20|Klipper — 20, CopyQ — 20)"
        try:
            harness.wait_until(lambda: re.fullmatch(pattern, summary.description),
                               "the summary to count both", timeout=10)
        except AssertionError:
            self.assertRegex(summary.description, f"^{pattern}$")  # shows what it says
            raise
        # The executable is klipper: "Klipper" is its desktop entry's name.
        for line, description in enumerate(self.descriptions(), start=1):
            with self.subTest(line=line):
                self.assertRegex(description, r"^Получили: (CopyQ, Klipper|Klipper, CopyQ)$")


if __name__ == "__main__":
    wayland.main_apart([KWinWithXwayland, KWinWithNoXServer, KlipperOnX11], SKIPPED)
