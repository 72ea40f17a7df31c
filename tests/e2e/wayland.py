"""The cases the Wayland tests share, and their entry point: batches checked in what each
reader behind the compositor kept, and a window driven through AT-SPI alone (see
compositors.py for the desktops they run on).

    class Test(wayland.WaylandTest):
        def test_copy(self):
            self.start_history()
            ...
            press(self.program.control(COPY, role="push button"))
            harness.wait_until(lambda: self.session.history() == [...], "the history")

    if __name__ == "__main__":
        wayland.main()   # as root, runs the script again as the user nobody
"""

import os
import re
import subprocess
import sys

import harness
import mainwindow
import readers
from compositors import USER, WaylandSession, _PARENT_VARIABLE, _run_as
from harness import focus, press, set_text
from mainwindow import (AUTOMATIC, BATCH_SIZE, CLIPBOARD, COPY, FILE_NAME, LINKS, MANUAL,
                        NEXT_NAME, URL)


MISSED = "Пропустили"  # in a line's description: the readers that missed its link
OWING = "Ещё не получили"  # the readers a link still on the clipboard waits for
SILENT = "перестали отвечать"  # in the summary: the readers that fell silent in the press
NOBODY = "Эту ссылку никто не читал"  # a line read by no reader the program knew of


def kept(history):
    """What a reader kept of the links: the texts the readers' set-up put on the clipboard
    are left out, and empty ones (wl-paste's for a moment with nothing on the clipboard)."""
    return [text for text in history() if text and " ready" not in text]


class BatchesBehindTheCompositor:
    """A batch of 40 after one link made by hand, checked in what each of several readers
    behind the compositor kept, and in the window's summary: for a WaylandTest that has
    link(number), enter_first_link(), copy_links(batch_size=None) (one link without a size)
    and wait_for_links(made)."""

    def batch_of_40_after_one(self, histories):
        self.enter_first_link()
        self.copy_links()
        self.wait_for_links(1)
        self.assert_each_keeps(histories, [self.link(1)])

        self.copy_links(40)
        self.wait_for_links(41, timeout=180)
        self.assert_list_holds(41)
        expected = [self.link(number) for number in range(1, 42)]
        if self.each_keeps(histories, expected):
            return
        if SILENT in self.summary():
            self.links_missed_are_marked_and_offered_again(histories, expected)
        elif self.clipman and self.clipman.stuck():
            self.release_a_stuck_clipman(histories, expected)
        else:
            self.assert_each_keeps(histories, expected)

    def release_a_stuck_clipman(self, histories, expected):
        """A `clipman store` left waiting on a pipe one of clipman's `wl-copy`s also holds
        (wl-paste's fault, see readers.Clipman) stores its text only once that copy loses the
        clipboard: another text on the clipboard ends its wait, and it stores the link late."""
        print(f"\n--- {self.id()}: a clipman store waits; the clipboard changes to end its wait "
              f"---\n{self.clipman.describe()}", file=sys.stderr)
        release = self.session.spawn("wl-copy", ["wl-copy", "--foreground", "--", "release ready"])
        self.addCleanup(harness._end, release)
        self.assert_each_keeps(histories, expected)

    def summary(self):
        return mainwindow.summary(self.program)

    def assert_lost_links_are_marked(self, histories):
        """Each line of a link that no reader behind the compositor kept says it was missed.
        The compositor does not say for whom it reads: the program sees one channel, which took
        a link once any reader behind it read it (with a keeper behind it the program cannot
        count them), and knows no reader before the first read of one."""
        lines = self.list._fresh()
        made = lines.childCount
        kept_by_any = set().union(*(kept(history) for history in histories))

        def marked(number):
            description = lines.getChildAtIndex(number - 1).description
            return (MISSED in description or (number == made and OWING in description)
                    or (number == 1 and description == NOBODY))

        unmarked = [number for number in range(1, made + 1)
                    if self.link(number) not in kept_by_any and not marked(number)]
        with self.subTest("each line of a link no reader kept is marked missed"):
            self.assertEqual(unmarked, [])

    def each_keeps(self, histories, expected, timeout=60):
        """Whether each history holds the links expected, within timeout (see assert_each_keeps)."""
        try:
            harness.wait_until(lambda: all(kept(history) == expected for history in histories),
                               f"every reader to keep {len(expected)} links", timeout=timeout)
        except AssertionError:  # wait_until's time-out
            return False
        return True

    def links_missed_are_marked_and_offered_again(self, histories, expected):
        """On a starved machine a reader may stay silent past the program's patience; the
        program then goes on, marks the lines of the links it missed, and offers them again on
        Ctrl+Shift+R. The compositor reads for every reader behind it, so the program can only
        tell a link that none of them read."""
        print(f"\n--- {self.id()}: a reader fell silent: {self.summary()} ---",
              file=sys.stderr)
        self.assert_lost_links_are_marked(histories)

        self.session.key("ctrl+l")  # to the list
        self.session.key("ctrl+shift+r")
        harness.wait_until(lambda: self.copy.enabled and not any(
            MISSED in line.description for line in self.list.children()),
            "the lines missed to be offered again and taken", timeout=180)
        expected = sorted(expected)
        for number, history in enumerate(histories):
            with self.subTest(reader=number):  # a link offered again may be kept twice
                self.assertEqual(sorted(set(kept(history))), expected)

    def assert_summary_counts_reads(self, count):
        """The summary under the list counts the compositor's reads for the Wayland programs
        (through Xwayland, its bridge's): each link of the batch of 40 read once by each of
        count readers at least."""
        summary = self.program.control("Итог", role="label")
        channel = "программы Wayland через Xwayland" if self.session.display else "программы Wayland"
        pattern = rf"40 ссылок: {channel} — 40 \((\d+) чтени[йея]\)"
        try:
            harness.wait_until(lambda: re.fullmatch(pattern, summary.description),
                               "a summary of the compositor's reads", timeout=10)
        except AssertionError:
            self.assertRegex(summary.description, f"^{pattern}$")  # shows what it says
            raise
        reads = int(re.fullmatch(pattern, summary.description).group(1))
        self.assertGreaterEqual(reads, count * 40)


class DrivenThroughAccessibility:
    """For a WaylandTest: enters the first link and chooses the mode through AT-SPI, and
    presses Copy with press_copy(); the links are link(number). press_copy() presses
    through AT-SPI alone, for a program that may set the clipboard with no input event (on
    X11 through XWayland, or through data control)."""

    base_url = "http://example.com/files/"

    def link(self, number):
        return f"{self.base_url}part{number:04d}.rar"

    def setUp(self):
        super().setUp()
        self.find_controls()

    def enter_first_link(self):
        focus(self.url)
        set_text(self.url, self.base_url)
        focus(self.file_name)
        set_text(self.file_name, "part0001.rar")
        # Leaving the field works out the next name, which a batch goes on from.
        focus(self.copy)
        harness.wait_until(lambda: self.next_name.text() == "part0002.rar", "the next name")

    def choose(self, batch_size=None):
        """Chooses a batch of batch_size links, or one link by hand."""
        if batch_size is None:
            press(self.manual)
            harness.wait_until(lambda: self.manual.checked, "manual mode")
        else:
            press(self.automatic)
            harness.wait_until(lambda: self.automatic.checked, "automatic mode")
            set_text(self.batch_size, str(batch_size))
            harness.wait_until(lambda: self.batch_size.text() == str(batch_size), "the batch size")

    def press_copy(self):
        press(self.copy)

    def copy_links(self, batch_size=None):
        """Presses Copy for a batch of batch_size links, or for one link by hand."""
        self.choose(batch_size)
        self.press_copy()

    def links_made(self):
        return self.list._fresh().childCount

    def wait_for_links(self, made, timeout=20):
        harness.wait_until(lambda: self.links_made() == made and self.copy.enabled,
                           f"Copy to be done with {made} links in the list", timeout=timeout)

    def assert_list_holds(self, made):
        """The list holds links 1 to made, in the order they went to the clipboard: that order
        is the program's, while a history behind the compositor may store them in its own."""
        self.assertEqual([line.name for line in self.list.children()],
                         [self.link(number) for number in range(1, made + 1)])


class ReadersBehindTheCompositor(BatchesBehindTheCompositor):
    """Tests that every link of a batch of 40, after one made by hand, reaches each of
    several readers behind the compositor (for a WaylandTest as BatchesBehindTheCompositor
    says)."""

    def test_every_link_of_a_batch_reaches_each_of_three_watchers(self):
        self.batch_of_40_after_one(self.start_readers(3))
        self.assert_summary_counts_reads(3)

    def test_every_link_of_a_batch_reaches_clipman(self):
        self.batch_of_40_after_one(self.start_readers(0, clipman=True))

    def test_every_link_of_a_batch_reaches_clipman_and_a_watcher_beside_it(self):
        self.batch_of_40_after_one(self.start_readers(1, clipman=True))


class WaylandTest(harness.ProgramTest):
    """One Wayland session for the test class, a fresh program for each test: self.session,
    self.program and, on sway, self.view (its window there, titled window_title). Each test
    starts once the compositor has made the window active."""

    window_title = "Vantrel"
    program_env = {"QT_LOGGING_RULES": os.environ.get("VANTREL_LOG_RULES", "vantrel.readers.debug=true")}
    compositor = "sway"  # a key of COMPOSITORS
    xwayland = True  # False: the compositor runs with no X server

    @classmethod
    def setUpClass(cls):
        cls.session = WaylandSession(cls.compositor, xwayland=cls.xwayland)

    def find_controls(self):
        """Finds the window's controls once, while the list is short: a search walks every
        line of it."""
        control = self.program.control
        self.url, self.file_name, self.next_name, self.clipboard = (
            control(name, role="text") for name in (URL, FILE_NAME, NEXT_NAME, CLIPBOARD))
        self.batch_size = control(BATCH_SIZE, role="spin button")
        self.automatic, self.manual = (control(name, role="radio button") for name in (AUTOMATIC, MANUAL))
        self.copy = control(COPY, role="push button")
        self.list = control(LINKS, role="list")

    def assert_history_holds(self, expected):
        """Waits until the history holds as many texts as expected, then checks that it holds
        each once: none lost, none served twice. Their order is wl-paste's: when a change
        comes while it asks for the last one's text, it handles the new one first (it
        dispatches events inside that request), so neighbours may swap even when each link is
        claimed only after the last one was read."""
        try:
            harness.wait_until(lambda: len(self.session.history()) >= len(expected),
                               "the history to hold every link", timeout=60)
        finally:
            self.assertEqual(sorted(self.session.history()), sorted(expected))

    def start_readers(self, watchers, clipman=False, klipper=False):
        """Starts that many `wl-paste --watch`, then Klipper on the Wayland display and
        clipman (each when asked), until the test ends; returns for each a function giving
        what it kept of the links, to compare with them in order.

        Where a reader's store order is not the order of its reads, what it kept is given
        sorted: every link must still be there, and the list shows the order (see
        assert_list_holds). wl-paste may keep a change after the next one: when a change comes
        while it asks for the last one's text, it handles the new one first. With one watcher,
        of a batch of 40 one run kept links 12 to 26 newest first, the next run all in order.
        Beside clipman a watcher sees each link again when clipman puts it back, so there each
        link counts once. clipman stores each change in a `clipman store` of its own, and on a
        busy machine those end out of turn (part0002 stood before part0001 once). Klipper's
        history is kept as it is: it reads each change to its end in its main thread before it
        looks at the next, and adds it to its history there, so its order is that of its reads,
        which is the order the program put the links on the clipboard."""
        self.addCleanup(self.session.stop_history)
        self.keeps_history = True
        histories = []
        for number in range(watchers):
            watcher = self.session.start_watcher(f"watcher{number}")
            histories.append((lambda watcher=watcher: sorted(set(watcher.history()))) if clipman
                             else (lambda watcher=watcher: sorted(watcher.history())))
        if klipper:
            history = readers.Klipper(self.session, wayland=True)
            self.addCleanup(history.stop)
            histories.append(history.history)
        if clipman:  # last: it is ready once it has put its own text back on the clipboard
            self.clipman = self.session.start_clipman()
            histories.append(lambda: sorted(self.clipman.history()))
        return histories

    def assert_each_keeps(self, histories, expected):
        """Waits until each history holds as many links as expected, then checks that each
        holds those (see kept)."""
        try:
            harness.wait_until(lambda: all(len(kept(history)) >= len(expected) for history in histories),
                               f"every reader to keep {len(expected)} links", timeout=60)
        finally:
            if self.clipman and any(kept(history) != expected for history in histories):
                # What clipman said (a `clipman store` that found its history file being
                # rewritten by another says "failure parsing history" and stores nothing), and
                # what it is doing: a store still waiting for an old text puts it back later.
                print(f"\n--- clipman in {self.id()} ---\n{self.session.log('clipman')[-3000:]}\n"
                      f"{self.clipman.describe()}", file=sys.stderr)
            for number, history in enumerate(histories):
                with self.subTest(reader=number):
                    self.assertEqual(kept(history), expected)

    def start_history(self, pause=None):
        """Keeps the clipboard's changes from now on, until the test ends."""
        self.session.start_history(pause)
        self.addCleanup(self.session.stop_history)
        self.keeps_history = True

    def setUp(self):
        self.keeps_history = False
        self.clipman = None  # a readers.Clipman, once start_readers started one
        self.program = self.session.start_program([self.program_path or harness.PROGRAM, *self.program_args],
                                                  env=self.program_env)
        self.addCleanup(self.program.stop)
        self.addCleanup(self._report_if_failed, self._problem_count())
        self.view = self.session.wait_active(self.program, self.window_title)

    def _report_if_failed(self, problems_before):
        if self._problem_count() != problems_before and self.keeps_history:
            print(f"\n--- clipboard history in {self.id()} ---\n{self.session.history()!r}",
                  file=sys.stderr)
        super()._report_if_failed(problems_before)


def main(skipped_status=None):
    """Entry point of a Wayland test script (arguments and skipped_status as for
    harness.main)."""
    if os.geteuid() == 0:
        sys.exit(_run_as(USER))
    parent = os.environ.get(_PARENT_VARIABLE)
    if parent:
        # The ids changed on the way here, which cancels the death signal set before.
        harness._die_with_parent()
        if os.getppid() != int(parent):
            sys.exit("the root process that started this run is gone")
    harness.main(skipped_status)


def main_apart(cases, skipped_status=None):
    """Entry point of a Wayland test script whose test classes (cases) each need a session
    of their own: pyatspi stays on the first session's bus, so run with no test named, the
    script runs itself once for each class, one after another. The exit status is the first
    failure's, else skipped_status when a run skipped tests (as for harness.main), else 0."""
    args = sys.argv[1:]
    names = {case.__name__ for case in cases}
    if any(arg.split(".")[0] in names for arg in args):
        main(skipped_status)
        return
    statuses = [subprocess.call([sys.executable, sys.argv[0], *args, case.__name__])
                for case in cases]
    failed = [status for status in statuses if status not in (0, skipped_status)]
    sys.exit(failed[0] if failed else skipped_status if skipped_status in statuses else 0)
