"""Readers that take the clipboard over, on X11: a history that on every change reads the
text and then owns the clipboard with it itself (readers.Keeper), alone and with CopyQ
beside it, gets every link of a batch; and a program that takes the clipboard every 10 ms and
reads nothing does not keep a batch from ending; nor does a keeper stopped mid-batch.

Each starts before the program, as one started with the desktop does."""

import os
import signal
import sys
import time

import harness
import readers
import test_readers
from mainwindow import AUTOMATIC, BATCH_SIZE, COPY, LINKS, centre
from test_readers import link

LONGEST_HOLD = 10  # seconds after its claim that a link waits for its readers at most


def links_only(texts):
    """Leaves out what the readers' set-ups put on the clipboard."""
    return [text for text in texts if text.startswith(test_readers.BASE_URL)]


class KeeperTest(test_readers.BatchTest):
    # CopyQ first: the keeper keeps what CopyQ's set-up puts on the clipboard.
    READERS = {"copyq": readers.CopyQ, "keeper": readers.Keeper, "grabber": readers.Grabber}

    def before_program(self):
        self.readers = {}
        for word, start in self.READERS.items():
            if word in self._testMethodName:
                self.readers[word] = start(self.session)
                self.addCleanup(self.readers[word].stop)
        self.reader = self.readers.get("keeper")

    def test_every_link_of_a_batch_of_20_reaches_a_keeper_after_one_by_hand(self):
        self.enter_first_name()
        self.make_one_link_by_hand()
        self.make_a_batch(2, 20)

    def test_every_link_of_a_batch_of_20_reaches_a_keeper_and_copyq_beside_it(self):
        self.enter_first_name()
        self.make_one_link_by_hand()
        self.make_a_batch(2, 20)
        copyq = self.readers["copyq"]
        expected = [link(number) for number in range(1, 22)]
        harness.wait_until(lambda: expected[-1] in copyq.history(), "CopyQ to store the last link")
        # CopyQ stores each item through a process of its own: on a busy machine a later one
        # can finish first, and neighbours swap.
        self.assertEqual(sorted(links_only(copyq.history())), expected)

    def test_a_batch_of_20_ends_while_a_program_takes_the_clipboard_every_10_ms(self):
        self.enter_first_name()
        self.session.click(self.window, *centre(self.program, AUTOMATIC))
        self.session.click(self.window, *centre(self.program, BATCH_SIZE))
        self.session.key("ctrl+a")
        self.session.type_text("20")
        self.copy(20, timeout=120)
        shown = [item.name for item in self.program.control(LINKS, role="list").children()]
        self.assertEqual(shown, [link(number) for number in range(1, 21)])

    def test_a_batch_of_5_ends_with_every_link_while_a_known_keeper_is_stopped(self):
        self.enter_first_name()
        self.make_one_link_by_hand()
        keeper = self.reader.process
        os.kill(keeper.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, keeper.pid, signal.SIGCONT)
        self.session.click(self.window, *centre(self.program, AUTOMATIC))
        self.session.click(self.window, *centre(self.program, BATCH_SIZE))
        self.session.key("ctrl+a")
        self.session.type_text("5")
        copy = self.program.control(COPY, role="push button")
        links = self.program.control(LINKS, role="list")
        looks = []  # how long each look at the window through AT-SPI took

        def batch_ended():
            start = time.monotonic()
            try:
                return links._fresh().childCount == 6 and copy.enabled
            finally:
                looks.append(time.monotonic() - start)

        self.session.click(self.window, *centre(self.program, COPY))
        started = time.monotonic()
        harness.wait_until(batch_ended, "the batch to end", timeout=5 * LONGEST_HOLD + 20)
        took = time.monotonic() - started
        print(f"\na batch of 5 with the keeper stopped: {took:.1f}s, "
              f"slowest look at the window {max(looks):.2f}s", file=sys.stderr)
        self.assertLess(max(looks), 5, "the window stopped answering during the batch")
        expected = [link(number) for number in range(1, 7)]
        self.assertEqual([item.name for item in links.children()], expected)

        os.kill(keeper.pid, signal.SIGCONT)
        harness.wait_until(lambda: expected[-1] in self.reader.texts(),
                           "the keeper, going on, to read the last link")
        self.assertEqual([item.name for item in links.children()], expected)
        self.assertIsNone(self.program.process.poll(), self.program.output())


if __name__ == "__main__":
    harness.main()
