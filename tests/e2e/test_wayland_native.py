"""On a Wayland desktop with no X server (headless sway, `xwayland disable`) the program runs
on Qt's Wayland platform. Fields are set through AT-SPI and Copy is pressed with a real key
from a virtual keyboard (wtype): a Wayland client may set the clipboard only with the serial
of an input event it was given."""

import os
import subprocess
import sys
import unittest

import harness
import wayland
from harness import press

COULD_NOT_COPY = "Не удалось поместить ссылку в буфер обмена."


class NoXServerTest(wayland.DrivenThroughAccessibility, wayland.ReadersBehindTheCompositor,
                    wayland.WaylandTest):
    xwayland = False
    maxDiff = None
    program_env = {"QT_LOGGING_RULES": "vantrel.readers.debug=true;vantrel.wayland.debug=true"}

    def press_key_until(self, key, done, what):
        """Presses a key until done() says it took: a new virtual keyboard's first key may
        only bring the window the keyboard's focus."""
        for _ in range(5):
            self.session.key(key)
            try:
                return harness.wait_until(done, what, timeout=5)
            except AssertionError:  # wait_until's time-out
                pass
        raise harness.HarnessError(f"five presses of {key} did not do it: {what}")

    def press_copy(self):
        """Presses Copy with a real key: the press gives the program the input serial it
        sets the clipboard with."""
        # The key goes to the focused control, Copy: enter_first_link() leaves the focus
        # there, a batch gives it back there, and pressing buttons and setting texts
        # through AT-SPI leaves it where it is. Focusing Copy through AT-SPI here would not
        # do: after a key the window may be without the keyboard until the next key.
        before = self.links_made()
        self.press_key_until("space", lambda: self.links_made() > before or not self.copy.enabled,
                             "the press of Copy to take")

    def titles(self):
        return [view.get("name") for view in self.session.views() if view["pid"] == self.program.pid]

    def test_a_batch_nobody_reads_does_not_wait(self):
        # Started with WAYLAND_DISPLAY alone, the program chose Wayland.
        self.assertEqual(self.view["shell"], "xdg_shell")
        self.enter_first_link()
        self.copy_links(9999)
        # Nothing reads: a batch that waited for reads would take hours; 60 s covers a busy
        # machine.
        self.wait_for_links(9999, timeout=60)
        self.assertFalse(self.program.has_message_box())
        self.assertEqual(self.session.wayland_clipboard(), self.link(9999))

    def test_every_link_of_a_batch_reaches_a_clipboard_history(self):
        self.start_history()
        self.enter_first_link()
        # One link first: from its read the program knows that somebody reads.
        self.copy_links()
        self.wait_for_links(1)
        harness.wait_until(lambda: self.session.history() == [self.link(1)], "the link in the history")

        self.copy_links(40)
        self.wait_for_links(41, timeout=180)
        self.assert_list_holds(41)
        self.assert_history_holds([self.link(number) for number in range(1, 42)])
        self.assertEqual(self.session.wayland_clipboard(), self.link(41))
        self.session.wait_view(self.program, "Vantrel")

    def start_a_slow_batch_of_50(self):
        """One link by hand, then a batch of 50 that waits half a second for each."""
        self.start_history(pause=0.5)
        self.enter_first_link()
        self.copy_links()
        self.wait_for_links(1)
        harness.wait_until(lambda: self.session.history() == [self.link(1)], "the link in the history")

        self.copy_links(50)

    def test_a_slow_batch_shows_how_far_it_is_and_escape_stops_it(self):
        self.start_a_slow_batch_of_50()
        # Each link waits for the history, half a second: the title counts them.
        harness.wait_until(lambda: any(title and title.startswith("Vantrel — ") and title.endswith(" из 50")
                                       for title in self.titles()), "the title to show the batch's progress")
        self.press_key_until("Escape", lambda: self.copy.enabled, "Escape to stop the batch")
        made = self.links_made()
        self.assertLess(made, 51)
        self.session.wait_view(self.program, "Vantrel")
        self.assertFalse(self.program.has_message_box())
        # The link it stopped at is the clipboard's.
        self.assertEqual(self.session.wayland_clipboard(), self.link(made))

    def test_closing_the_window_stops_a_slow_batch_and_ends_the_program(self):
        if "detect_leaks=1" in os.environ.get("ASAN_OPTIONS", ""):
            # Qt 6.4's Wayland client keeps the clipboard's data sources, and the text in
            # them, past the end of the program; LeakSanitizer reports them at a clean exit.
            self.skipTest("a clean exit on Wayland is checked without LeakSanitizer")
        self.start_a_slow_batch_of_50()
        harness.wait_until(lambda: any(title and title.endswith(" из 50") for title in self.titles()),
                           "the batch to wait for the history")
        # What the window's close button does: the compositor asks the window to close.
        self.session.run("swaymsg", f"[pid={self.program.pid}] kill")
        harness.wait_until(lambda: self.program.process.poll() is not None, "the program to end")
        self.assertEqual(self.program.process.returncode, 0)
        self.assertLess(len(self.session.history()), 51)

    def test_a_press_through_accessibility_copies_or_says_it_could_not(self):
        self.start_history()
        self.enter_first_link()
        self.choose()
        # Without a key or a click the program has no input serial to set the clipboard
        # with, and sway refuses it.
        press(self.copy)

        def outcome():
            if self.program.has_message_box():
                return "refused"
            if self.copy.enabled and self.links_made() == 1 and self.session.history() == [self.link(1)]:
                return "copied"
            return None

        result = harness.wait_until(outcome, "the link on the clipboard, or a message that it is not")
        if result == "refused":
            box = self.program.message_box()
            self.assertEqual(box.text(), COULD_NOT_COPY)
            self.press_key_until("Return", lambda: not self.program.has_message_box(),
                                 "the message box to close")
            self.assertEqual(self.session.history(), [])
        print(f"\nsway, a press through AT-SPI: {result}", file=sys.stderr)


class NoDisplayTest(unittest.TestCase):
    def test_with_no_display_the_program_says_so_and_exits(self):
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        result = subprocess.run([harness.PROGRAM], env=env, capture_output=True, text=True,
                                timeout=harness.DEFAULT_TIMEOUT)
        self.assertEqual(result.returncode, 1)  # not Qt's abort (134)
        self.assertEqual(result.stderr.splitlines(), [
            "vantrel: no display to show the window on: neither DISPLAY (X11) nor "
            "WAYLAND_DISPLAY (Wayland) is set"])


if __name__ == "__main__":
    wayland.main()
