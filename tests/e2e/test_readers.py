"""Every link of a batch reaches clipboard readers that ask in other ways than CopyQ and the
pollers after a link made by hand:

- Diodon, a history that asks for the text first (text/plain;charset=utf-8, refused, then
  UTF8_STRING) and for the formats after it, all within a few milliseconds;
- a reader that starts a new process for every change: a watcher that exits on the change,
  then xsel reading the text from a new X client (as clipmenu's daemon does);
- uGet, a poller that has run since before the program and has seen no link of it: its
  first batch of 10.

Each reader starts before the program, as one started with the desktop does."""

import os
import harness
import readers
from mainwindow import AUTOMATIC, BATCH_SIZE, COPY, LINKS, MANUAL, centre

BASE_URL = "http://example.com/files/"


def link(number):
    return f"{BASE_URL}part{number:04d}.rar"  # .rar: a file type uGet takes


class BatchTest(harness.ProgramTest):
    """Enters a first name, makes links by hand and in batches, and checks self.reader."""

    window_title = "Vantrel"
    program_env = {"QT_LOGGING_RULES": os.environ.get("VANTREL_LOG_RULES", "vantrel.readers.debug=true")}
    maxDiff = None  # which links a reader missed

    def copy(self, count, timeout=60):
        """Presses Copy and waits for count links in the list and Copy enabled again."""
        copy = self.program.control(COPY, role="push button")
        links = self.program.control(LINKS, role="list")
        self.session.click(self.window, *centre(self.program, COPY))
        harness.wait_until(lambda: links._fresh().childCount == count and copy.enabled,
                           f"{count} links made", timeout=timeout)

    def enter_first_name(self):
        # A reader's window may open over the program's, and without a window manager stays there.
        self.session.run("xdotool", "windowraise", str(self.window))
        self.session.focus_window(self.window)
        self.session.type_text(BASE_URL)  # the URL field has the focus at start
        self.session.key("Tab")
        self.session.type_text("part0001.rar")

    def make_one_link_by_hand(self):
        self.session.click(self.window, *centre(self.program, MANUAL))
        self.copy(1)
        self.assertEqual(self.reader.stored(newest=link(1)), [link(1)])

    def make_a_batch(self, first, size, timeout=60, check_stored=True):
        self.session.click(self.window, *centre(self.program, AUTOMATIC))
        self.session.click(self.window, *centre(self.program, BATCH_SIZE))
        self.session.key("ctrl+a")
        self.session.type_text(str(size))
        self.copy(first + size - 1, timeout)
        if not check_stored:
            return
        expected = [link(number) for number in range(1, first + size)]
        # Each reader here stores a text it read before it reads the next change (the reader
        # with a process per change runs them one after another), so its order is that of its
        # reads: the program's, which claims a link only once the one before reached its readers.
        self.assertEqual(self.reader.stored(newest=expected[-1]), expected)


class ReaderTest(BatchTest):
    # The reader of each test, by a word of its name.
    READERS = {"diodon": readers.Diodon, "process_per_change": readers.ProcessPerChange,
               "uget": readers.UGet}

    def before_program(self):
        (start,) = [start for word, start in self.READERS.items() if word in self._testMethodName]
        self.reader = start(self.session)
        self.addCleanup(self.reader.stop)

    def test_every_link_of_a_batch_of_20_reaches_diodon_after_one_by_hand(self):
        self.enter_first_name()
        self.make_one_link_by_hand()
        self.make_a_batch(2, 20)

    def test_every_link_of_a_batch_of_20_reaches_a_process_per_change_reader_after_one_by_hand(self):
        self.enter_first_name()
        self.make_one_link_by_hand()
        self.make_a_batch(2, 20)

    def test_every_link_of_the_first_batch_of_20_reaches_a_process_per_change_reader(self):
        self.enter_first_name()
        self.make_a_batch(1, 20)

    def test_every_link_of_the_first_batch_of_10_reaches_uget_polling_since_before_the_start(self):
        # uGet has looked at another owner's clipboard twice (readers.UGet waits for that)
        # and looks on at xclip's: it has seen no link of the program's.
        self.enter_first_name()
        self.make_a_batch(1, 10, timeout=120)


if __name__ == "__main__":
    harness.main()
