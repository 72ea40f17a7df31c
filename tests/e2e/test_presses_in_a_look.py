"""Presses that land inside a poller's look: every link reaches a poller that asks for the
formats, and 0.08 to 0.32 s later for the text, as a clipboard monitor in a garbage-collected
runtime does, and that gives a look up when the clipboard changed hands between the two
(its formats were of another text), looking again only 5 s later.

After a link by hand shows the program that it polls, each press of Copy (single links by hand
and small batches) comes right after the poller asked for the formats of a link it has read
already: the press's first claim must wait for the poller's text request, and no look is ever
given up. The poller stores each text it reads, one after another, so it must hold every link
of the list, in the list's order."""

import os
import random
import re
import sys
import time

import harness
import readers
from mainwindow import AUTOMATIC, BATCH_SIZE, COPY, LINKS, MANUAL, centre
from test_readers import BatchTest, link

POLLS = re.compile(r"vantrel\.readers: reader \S+ polls every \d+ ms")
PERIOD, TEXT_DELAY, BACKOFF = 1.0, "0.08-0.32", 5.0
# Links a press makes: 1 by hand, more in an automatic batch.
PRESSES = (1, 3, 1, 2, 1, 1, 3, 2, 1)
# How late after the poller asked for the formats a press may come: xdotool's click adds its
# own few milliseconds.
PRESS_SPREAD = 0.1


class BackingOffPoller(readers._PollingReader):
    """poller.py with a text delay and a backoff; it logs each look, and notes in a file of
    its own each time it asked for the formats."""

    name = "backing-off-poller"
    target = "UTF8_STRING"

    def __init__(self, session):
        stamp = time.monotonic_ns()
        self.path = os.path.join(session.workdir, f"{self.name}-{stamp}")
        self.looks_path = os.path.join(session.workdir, f"{self.name}-looks-{stamp}")
        open(self.path, "wb").close()
        open(self.looks_path, "wb").close()
        super().__init__(session, [
            sys.executable, os.path.join(readers.HERE, "poller.py"), self.path,
            "--period", str(PERIOD), "--slow-looks", "0", "--text-delay", TEXT_DELAY,
            "--backoff", str(BACKOFF), "--looks", self.looks_path, "--log"])

    def _read(self):
        data = harness.read_bytes(self.path) or b""
        return [entry.decode(errors="replace") for entry in data.split(b"\0")[:-1]]

    def looks(self):
        """How many times it has asked for the formats."""
        return (harness.read_bytes(self.looks_path) or b"").count(b"\n")

    def looked(self):
        """What each look found, in the order they ended."""
        return self.session.log(self.name).splitlines()

    def backoffs(self):
        return [line for line in self.looked() if "backs off" in line]


class PressesInALookTest(BatchTest):
    program_env = {"QT_LOGGING_RULES": "vantrel.readers.debug=true;vantrel.requests.debug=true"}

    def before_program(self):
        self.reader = BackingOffPoller(self.session)
        self.addCleanup(self.reader.stop)
        self.addCleanup(self._report_reader, self._problem_count())

    def _report_reader(self, problems_before):
        if self._problem_count() != problems_before:
            print(f"\n--- what {self.reader.name} did (monotonic seconds) ---\n"
                  f"{self.session.log(self.reader.name)}", file=sys.stderr)

    def choose(self, size):
        """Sets the mode for a press that makes size links, and leaves the pointer on Copy."""
        if size == 1:
            self.session.click(self.window, *centre(self.program, MANUAL))
        else:
            self.session.click(self.window, *centre(self.program, AUTOMATIC))
            self.session.click(self.window, *centre(self.program, BATCH_SIZE))
            self.session.key("ctrl+a")
            self.session.type_text(str(size))
        self.session.run("xdotool", "mousemove", "0", "0")
        self.session.run("xdotool", "mousemove", "--sync", "--window", str(self.window),
                         *map(str, centre(self.program, COPY)))

    def press_inside_the_next_look(self):
        looks = self.reader.looks()
        harness.wait_until(lambda: self.reader.looks() > looks, "the poller's next look")
        time.sleep(random.uniform(0, PRESS_SPREAD))  # where in its look the press lands
        self.session.run("xdotool", "click", "1")

    def make_one_link_between_looks(self):
        """A link by hand made right after a look, while xclip's text is on the clipboard:
        the program sees no request to another owner, so a press inside a look would make
        the poller give it up, and the program would learn it from a look cut short."""
        self.choose(1)
        ended = len(self.reader.looked())
        harness.wait_until(lambda: len(self.reader.looked()) > ended, "the end of a look")
        self.session.run("xdotool", "click", "1")
        links = self.program.control(LINKS, role="list")
        harness.wait_until(lambda: links._fresh().childCount == 1, "the link by hand")
        self.assertEqual(self.reader.stored(newest=link(1)), [link(1)])

    def test_presses_inside_a_backing_off_pollers_look_reach_it_all(self):
        self.enter_first_name()
        self.make_one_link_between_looks()
        # Owners of the set-up's texts may have changed inside its looks.
        backoffs_before = len(self.reader.backoffs())
        harness.wait_until(lambda: POLLS.search(self.program.output()),
                           "the program to see the reader poll", timeout=30)

        copy = self.program.control(COPY, role="push button")
        links = self.program.control(LINKS, role="list")
        made = 1
        for size in PRESSES:
            self.choose(size)
            # It has read the link on the clipboard: this look finds no change, unless the press
            # makes one before its text request.
            self.reader.stored(newest=link(made))
            self.press_inside_the_next_look()
            made += size
            harness.wait_until(lambda: links._fresh().childCount == made and copy.enabled,
                               f"{made} links made", timeout=60)

        expected = [link(number) for number in range(1, made + 1)]
        stored = self.reader.stored(newest=expected[-1])
        backoffs = self.reader.backoffs()[backoffs_before:]
        missed = [text for text in expected if text not in stored]
        self.assertEqual(stored, expected,
                         f"missed {missed}, gave up {len(backoffs)} looks: {backoffs}")
        self.assertEqual(backoffs, [])


if __name__ == "__main__":
    harness.main()
