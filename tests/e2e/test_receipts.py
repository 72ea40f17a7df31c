"""The window tells who took each link: each line's description (its tooltip, and what a
screen reader announces) names the programs that took the line's link in full or missed it,
and one line under the list sums up the last press. Lines a reader missed are put on the
clipboard again from the list.

- a read counts once its text was written for the reader, a refused one does not;
- CopyQ, a history that watches each change, and uGet, a download manager that polls, both
  take every link of a batch of 10;
- Diodon, frozen with SIGSTOP while a batch goes by, misses its links; once it goes on, the
  lines it missed, offered again with Ctrl+Shift+R, reach it in order."""

import os
import re
import signal
import sys

import harness
import readers
from mainwindow import LINKS, MANUAL, centre
from test_readers import BatchTest, link

SUMMARY = "Итог"

# Asks the clipboard's owner for text/plain;charset=utf-8, which Qt refuses (uGet asks so
# first, then for UTF8_STRING).
ASK_FOR_UTF8_PLAIN_TEXT = """
from Xlib import X, display
connection = display.Display()
window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
atom = connection.intern_atom
window.convert_selection(atom("CLIPBOARD"), atom("text/plain;charset=utf-8"), atom("ANSWER"), X.CurrentTime)
while True:
    event = connection.next_event()
    if event.type == X.SelectionNotify:
        break
"""


class ReceiptTest(BatchTest):
    def before_program(self):
        if "refused" in self._testMethodName:
            return
        if "frozen" in self._testMethodName:
            self.reader = readers.Diodon(self.session)
            self.addCleanup(self.reader.stop)
            return
        self.copyq = readers.CopyQ(self.session)
        self.addCleanup(self.copyq.stop)
        self.reader = readers.UGet(self.session)
        self.addCleanup(self.reader.stop)
        # uGet's window maps late, over the program's unless it came first.
        harness.wait_until(lambda: self.session.find_windows(pid=self.reader.process.pid),
                           "uGet's window", timeout=30)

    def descriptions(self):
        links = self.program.control(LINKS, role="list")._fresh()
        return [links.getChildAtIndex(index).description for index in range(links.childCount)]

    def summary(self):
        return self.program.control(SUMMARY, role="label")._fresh().description

    def wait_for_summary(self, pattern, timeout=30):
        try:
            harness.wait_until(lambda: re.fullmatch(pattern, self.summary()),
                               f"a summary matching {pattern!r}", timeout=timeout)
        except AssertionError:
            self.assertRegex(self.summary(), f"^{pattern}$")  # shows what it says
            raise

    def test_a_read_counts_once_its_text_was_written_and_a_refused_one_does_not(self):
        self.enter_first_name()
        self.session.click(self.window, *centre(self.program, MANUAL))
        self.copy(1)
        self.assertEqual(self.descriptions(), ["Эту ссылку никто не читал"])

        def xclip(target):
            return self.session._run(["xclip", "-selection", "clipboard", "-o", "-t", target])

        # Another program asks for a format that is not on offer, and is refused...
        self.session.run(sys.executable, "-c", ASK_FOR_UTF8_PLAIN_TEXT)
        # ... before xclip reads the text: only xclip took it, once for two reads.
        self.assertEqual(xclip("UTF8_STRING").stdout, link(1))
        self.assertEqual(xclip("TARGETS").returncode, 0)  # the formats: no read
        self.assertEqual(xclip("STRING").stdout, link(1))
        harness.wait_until(lambda: self.summary() == "1 ссылка: xclip — 1", "the summary")
        self.assertEqual(self.descriptions(), ["Получили: xclip"])

    def test_copyq_and_uget_each_take_every_link_of_a_batch_of_10(self):
        self.enter_first_name()
        self.make_one_link_by_hand()
        self.wait_for_summary("1 ссылка: (CopyQ|uGet) — 1, (CopyQ|uGet) — 1")

        self.make_a_batch(2, 10)
        self.wait_for_summary("10 ссылок: (CopyQ|uGet) — 10, (CopyQ|uGet) — 10")
        for description in self.descriptions():
            self.assertRegex(description, r"^Получили: (CopyQ, uGet|uGet, CopyQ)$")

    def test_lines_a_frozen_reader_missed_reach_it_when_offered_again(self):
        self.enter_first_name()
        self.make_one_link_by_hand()

        os.kill(self.reader.process.pid, signal.SIGSTOP)
        resume = lambda: os.kill(self.reader.process.pid, signal.SIGCONT)
        self.addCleanup(resume)
        self.make_a_batch(2, 5, check_stored=False)
        missed = [index for index, text in enumerate(self.descriptions())
                  if "Пропустили: Diodon" in text]
        # Each link goes once its hold for the frozen reader runs out; the last one is still
        # on the clipboard for it.
        self.assertTrue(missed, self.descriptions())
        self.assertNotIn(0, missed)
        self.wait_for_summary(f"5 ссылок: (Diodon — \\d+, )?пропущено {len(missed)}")

        resume()
        self.session.key("ctrl+l")  # to the list
        self.session.key("ctrl+shift+r")
        harness.wait_until(lambda: not any("Пропустили" in text for text in self.descriptions()),
                           "no line marked missed", timeout=60)
        self.wait_for_summary(f"{len(missed)} (ссылка|ссылки|ссылок): Diodon — {len(missed)}")
        offered_again = [link(index + 1) for index in missed]
        stored = self.reader.stored(newest=offered_again[-1])
        self.assertEqual(stored[-len(offered_again):], offered_again)


if __name__ == "__main__":
    harness.main()
