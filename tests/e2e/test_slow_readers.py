"""Every link reaches clipboard readers that are slow after a pause, as programs in a
garbage-collected runtime are (download managers among them): five batches of 20, each
pressed after 5 s in which the clipboard did not change, so that the first link of each
finds the reader at its slowest.

- a keeper (keeper.py) that asks for the formats, then the text, then takes the clipboard
  over: after 3 s with no change it waits 0.5 s before it asks for the formats and 0.25 s
  more before the text;
- a poller (poller.py) that looks every 1.0 s while nothing changes, and after a change
  that follows 3 s with none, makes its next four looks 1.4 s apart; each batch waits until
  its last five looks came 1.0 s apart, so that the program saw only that pace before.

Each reader starts before the program, and is slow at the link made by hand before the
first batch too: the program has seen it slow once, as it had in the runs that lost the
first link of a batch."""

import os
import re
import sys
import time

import harness
import readers
import test_readers
from mainwindow import AUTOMATIC, BATCH_SIZE, centre
from test_readers import link

PAUSE = 5.0  # no change for this long before each batch (and the link by hand)
READER_PAUSE = 3.0  # ... while the readers are slow after this long:
FORMATS_DELAY, TEXT_DELAY = 0.5, 0.25  # the keeper's waits before its formats and its text
PERIOD, SLOW_PERIOD, SLOW_LOOKS = 1.0, 1.4, 4  # the poller's gaps at rest, and after a pause
BATCH = 20
RUNS = 5


class SlowKeeper(readers.Keeper):
    """keeper.py, asking for the formats before the text, slow after a pause; it logs when it
    did what."""

    name = "slow-keeper"

    def __init__(self, session):
        self.path = os.path.join(session.workdir, f"{self.name}-{time.monotonic_ns()}")
        open(self.path, "wb").close()
        argv = [sys.executable, os.path.join(readers.HERE, "keeper.py"), "--formats",
                "--pause", str(READER_PAUSE), "--formats-delay", str(FORMATS_DELAY),
                "--text-delay", str(TEXT_DELAY), "--log", self.path]
        readers._StoringReader.__init__(self, session, argv)
        self._wait_watching()

    def at_rest(self):
        return True  # slow after any pause of its measure, which PAUSE exceeds


class SlowPoller(readers._PollingReader):
    """poller.py, whose looks stretch after a pause; it logs each look."""

    name = "slow-poller"
    target = "UTF8_STRING"

    def __init__(self, session):
        self.path = os.path.join(session.workdir, f"{self.name}-{time.monotonic_ns()}")
        open(self.path, "wb").close()
        super().__init__(session, [
            sys.executable, os.path.join(readers.HERE, "poller.py"), "--period", str(PERIOD),
            "--pause", str(READER_PAUSE), "--slow-period", str(SLOW_PERIOD),
            "--slow-looks", str(SLOW_LOOKS), "--log", self.path])

    def _read(self):
        data = harness.read_bytes(self.path) or b""
        return [entry.decode(errors="replace") for entry in data.split(b"\0")[:-1]]

    def at_rest(self):
        """Whether its latest five looks (it logs each) found no change and came at its pace
        at rest: the program, which remembers a poller's last four gaps, then knows it only
        at that pace, and the next change stretches its gaps beyond any it saw."""
        looks = [line.split(" ", 1) for line in self.session.log(self.name).splitlines()][-5:]
        times = [float(started) for started, _ in looks]
        return (len(looks) == 5 and all(what == "no change" for _, what in looks)
                and all(later - earlier < (PERIOD + SLOW_PERIOD) / 2
                        for earlier, later in zip(times, times[1:])))


class SlowAfterPauseTest(test_readers.BatchTest):
    # Each request in the program's log, timed from its claim: which link a reader missed,
    # and how late it asked.
    program_env = {"QT_LOGGING_RULES": "vantrel.readers.debug=true;vantrel.requests.debug=true"}
    # The reader of each test, by a word of its name, and what the program must have learned
    # of it before the first batch: otherwise the batches test something else.
    READERS = {
        "keeper": (SlowKeeper, re.compile(r"reader \S+ takes the clipboard over after its read")),
        "poller": (SlowPoller, re.compile(r"reader \S+ polls every \d+ ms")),
    }

    def before_program(self):
        (start, self.learned), = [reader for word, reader in self.READERS.items()
                                   if word in self._testMethodName]
        self.reader = start(self.session)
        self.addCleanup(self.reader.stop)
        self.addCleanup(self._report_reader, self._problem_count())
        self.quiet_since = time.monotonic()  # the reader stored the set-up's last change

    def _report_reader(self, problems_before):
        if self._problem_count() != problems_before:
            print(f"\n--- what {self.reader.name} did (monotonic seconds) ---\n"
                  f"{self.session.log(self.reader.name)}", file=sys.stderr)

    def pause(self):
        # The condition under test, not a wait for anything: the readers slow down after a
        # pause of their own measure.
        time.sleep(max(0.0, self.quiet_since + PAUSE - time.monotonic()))
        harness.wait_until(self.reader.at_rest, f"{self.reader.name} to be at rest", timeout=30)

    def check_five_batches_after_pauses(self):
        self.enter_first_name()
        self.pause()
        self.make_one_link_by_hand()
        self.quiet_since = time.monotonic()
        self.session.click(self.window, *centre(self.program, AUTOMATIC))
        self.session.click(self.window, *centre(self.program, BATCH_SIZE))
        self.session.key("ctrl+a")
        self.session.type_text(str(BATCH))
        harness.wait_until(lambda: self.learned.search(self.program.output()),
                           f"the program to log {self.learned.pattern!r}",
                           timeout=30)
        for run in range(1, RUNS + 1):
            self.pause()
            count = 1 + run * BATCH
            self.copy(count, timeout=120)
            expected = [link(number) for number in range(1, count + 1)]
            stored = self.reader.stored(newest=expected[-1])
            self.quiet_since = time.monotonic()
            missed = [text for text in expected if text not in stored]
            self.assertEqual(stored, expected,
                             f"batch {run} of {RUNS}: {self.reader.name} missed {missed}")

    def test_every_link_of_five_batches_after_pauses_reaches_a_keeper_slow_after_a_pause(self):
        self.check_five_batches_after_pauses()

    def test_every_link_of_five_batches_after_pauses_reaches_a_poller_slow_after_a_pause(self):
        self.check_five_batches_after_pauses()


if __name__ == "__main__":
    harness.main()
