"""The window tells who took each link: each line's description (its tooltip, and what a
screen reader announces) names the programs that took the line's link in full or missed it,
and one line under the list sums up the last press. Lines a reader missed are put on the
clipboard again from the list.

- a read counts once its text was written for the reader, a refused one does not;
- CopyQ, a history that watches each change, and uGet, a download manager that polls, both
  take every link of a batch of 10;
- CopyQ, frozen with SIGSTOP (as a hung or swapped-out history is) through a batch of 10
  beside uGet, misses every line it did not take and is not said to have closed; once it goes
  on, Ctrl+Shift+R brings it every line it missed, with Copy disabled meanwhile;
- Diodon, frozen the same way, gets the lines it missed in order too;
- CopyQ quitting mid-batch misses no line made after it quit."""

import os
import re
import signal
import sys

import harness
import mainwindow
import readers
from mainwindow import AUTOMATIC, BATCH_SIZE, COPY, LINKS, MANUAL, SAVE, SUMMARY, centre
from test_readers import BatchTest, link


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
        self.reader.wait_for_window()

    def descriptions(self):
        return mainwindow.descriptions(self.program)

    def summary(self):
        return mainwindow.summary(self.program)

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

        # Each link waits for uGet's next look, 2 s apart and later on a busy machine.
        self.make_a_batch(2, 10, timeout=120)
        self.wait_for_summary("10 ссылок: (CopyQ|uGet) — 10, (CopyQ|uGet) — 10")
        for description in self.descriptions():
            self.assertRegex(description, r"^Получили: (CopyQ, uGet|uGet, CopyQ)$")

    def offer_missed_lines_again(self):
        """Ctrl+Shift+R in the list; returns once no line is marked missed. Copy and saving
        are disabled while the lines go out, as during a batch."""
        copy = self.program.control(COPY, role="push button")
        save = self.program.control(SAVE, role="push button")
        self.session.key("ctrl+l")  # to the list
        self.session.key("ctrl+shift+r")
        harness.wait_until(lambda: not copy.enabled and not save.enabled,
                           "Copy and saving disabled while offering again")
        try:
            harness.wait_until(lambda: not any("Пропустили" in text for text in self.descriptions()),
                               "no line marked missed", timeout=90)
        except AssertionError:
            self.assertEqual([text for text in self.descriptions() if "Пропустили" in text], [])
            raise
        harness.wait_until(lambda: copy.enabled and save.enabled, "Copy and saving enabled again",
                           timeout=60)

    def test_a_history_that_stops_answering_misses_its_lines_and_gets_them_offered_again(self):
        self.enter_first_name()
        self.make_one_link_by_hand()
        self.wait_for_summary("1 ссылка: (CopyQ|uGet) — 1, (CopyQ|uGet) — 1")

        # CopyQ and the clipboard monitor it started stop; their windows stay.
        os.killpg(self.copyq.process.pid, signal.SIGSTOP)
        resume = lambda: os.killpg(self.copyq.process.pid, signal.SIGCONT)
        self.addCleanup(resume)
        self.make_a_batch(2, 10, timeout=120, check_stored=False)
        # The last link is still on the clipboard: both still owe it until uGet's next look.
        self.assertRegex(self.descriptions()[-1], "^(Ещё не получили: (CopyQ, uGet|uGet, CopyQ)"
                                                  "|Получили: uGet\nЕщё не получили: CopyQ)$")
        batch_links = [link(number) for number in range(2, 12)]
        self.assertEqual(self.reader.stored(newest=batch_links[-1]), [link(1), *batch_links])
        harness.wait_until(lambda: self.descriptions()[-1].startswith("Получили: uGet"),
                           "uGet to take the last link")
        batch = self.descriptions()[1:]
        # Each line but the last was missed by CopyQ; the last one it owes.
        self.assertEqual(batch, ["Получили: uGet\nПропустили: CopyQ"] * 9
                         + ["Получили: uGet\nЕщё не получили: CopyQ"])
        self.wait_for_summary("10 ссылок: uGet — 10, пропущено 9; перестали отвечать: CopyQ")

        resume()
        # Awake, it reads the link on the clipboard, the batch's last.
        harness.wait_until(lambda: self.descriptions()[-1] == "Получили: uGet, CopyQ",
                           "CopyQ to read again", timeout=60)
        self.offer_missed_lines_again()
        # CopyQ stores what it read a little later, in a process of its own.
        try:
            harness.wait_until(lambda: set(batch_links) <= set(self.copyq.history()),
                               "CopyQ to store the batch")
        except AssertionError:
            pass  # the assertion below shows what it holds
        history = self.copyq.history()
        self.assertEqual([text for text in batch_links if text not in history], [], history)
        # The lines it missed came in list order; it may have read the last one on waking.
        offered_again = batch_links[:-1]
        self.assertEqual([text for text in history if text in offered_again], offered_again,
                         history)
        self.assertFalse([text for text in self.descriptions() if "Пропустили" in text])

    def test_a_history_that_quits_mid_batch_misses_no_line_made_after(self):
        self.enter_first_name()
        self.make_one_link_by_hand()
        links = self.program.control(LINKS, role="list")
        self.session.click(self.window, *centre(self.program, AUTOMATIC))
        self.session.click(self.window, *centre(self.program, BATCH_SIZE))
        self.session.key("ctrl+a")
        self.session.type_text("10")
        self.session.click(self.window, *centre(self.program, COPY))
        harness.wait_until(lambda: links._fresh().childCount >= 4, "a few links of the batch",
                           timeout=60)
        self.copyq.stop()  # SIGTERM, and waits for it to end
        made_before = links._fresh().childCount
        copy = self.program.control(COPY, role="push button")
        harness.wait_until(lambda: links._fresh().childCount == 11 and copy.enabled, "the batch",
                           timeout=120)
        # The last link stays on the clipboard until uGet's next look.
        self.reader.stored(newest=link(11))
        harness.wait_until(lambda: self.descriptions()[-1].startswith("Получили: uGet"),
                           "uGet to take the last link")

        descriptions = self.descriptions()
        missed = [index for index, text in enumerate(descriptions) if "Пропустили" in text]
        # The line on offer when it ended may have been missed; none after it.
        self.assertFalse([index for index in missed if index > made_before], descriptions)
        for text in descriptions[made_before + 1:]:
            self.assertRegex(text, "^Получили: uGet(\nЗакрылись: CopyQ)?$", descriptions)
        summary = self.summary()
        self.assertIn("uGet — 10", summary)
        if missed:
            self.assertIn(f"пропущено {len(missed)}", summary)
        else:
            self.assertNotIn("пропущено", summary)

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
        self.wait_for_summary(
            f"5 ссылок: (Diodon — \\d+, )?пропущено {len(missed)}(; перестали отвечать: Diodon)?")

        resume()
        self.offer_missed_lines_again()
        self.wait_for_summary(f"{len(missed)} (ссылка|ссылки|ссылок): Diodon — {len(missed)}")
        offered_again = [link(index + 1) for index in missed]
        stored = self.reader.stored(newest=offered_again[-1])
        self.assertEqual(stored[-len(offered_again):], offered_again)


if __name__ == "__main__":
    harness.main()
