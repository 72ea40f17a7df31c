"""Clipboard readers on X11 that strain the program, as a careless or hostile program would.

- A poller that asks from a new window for each look, every 4 ms (poller.py --new-window):
  the program watches each reader's process once, however many of its windows come and go,
  so that its descriptors stay as many over a batch, and that watch closes when the process
  ends. VANTREL_E2E_BATCH sets the batch's size (400 by default; the program takes 9999).
- A reader that asks for the link and destroys its window before the program answers, as one
  that gave up waiting does, and then ends: the program tells it ended, and no line of a link
  made after says it owes or missed a link."""

import os
import subprocess
import sys

import harness
import readers
import test_readers

BATCH = int(os.environ.get("VANTREL_E2E_BATCH", "400"))
PERIOD = 0.004
# Descriptors the program may open or close over a batch for other reasons (Qt, AT-SPI);
# a watch for each window would add one for each of the poller's looks.
OTHER_DESCRIPTORS = 8


class NewWindowPoller(readers._PollingReader):
    """poller.py, looking every PERIOD seconds, each time through a new window."""

    name = "new-window-poller"
    target = "UTF8_STRING"

    def __init__(self, session):
        self.path = os.path.join(session.workdir, self.name)
        open(self.path, "wb").close()
        super().__init__(session, [sys.executable, os.path.join(readers.HERE, "poller.py"),
                                   self.path, "--period", str(PERIOD), "--slow-looks", "0",
                                   "--new-window"])

    def _read(self):
        data = harness.read_bytes(self.path) or b""
        return [entry.decode(errors="replace") for entry in data.split(b"\0")[:-1]]


def descriptors(pid):
    """What each open descriptor of the process refers to."""
    folder = f"/proc/{pid}/fd"
    targets = []
    for fd in os.listdir(folder):
        try:
            targets.append(os.readlink(os.path.join(folder, fd)))
        except FileNotFoundError:  # closed meanwhile
            pass
    return targets


def process_watches(pid):
    return descriptors(pid).count("anon_inode:[pidfd]")


# Asks for the clipboard's text and destroys its window at once: the program's answer, and
# its request to be told of the window's end, come after the window is gone.
IMPATIENT_READER = """
import time
from Xlib import X, display
connection = display.Display()
window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
window.convert_selection(connection.intern_atom("CLIPBOARD"), connection.intern_atom("UTF8_STRING"),
                         connection.intern_atom("VANTREL_TEXT"), X.CurrentTime)
window.destroy()
connection.sync()
time.sleep(1)  # its process outlives the window
"""


class HostileReaderTest(test_readers.BatchTest):
    def before_program(self):
        if "new_window" in self._testMethodName:
            self.reader = NewWindowPoller(self.session)
            self.addCleanup(self.reader.stop)

    def test_a_reader_asking_from_a_new_window_each_time_is_watched_once(self):
        pid = self.program.pid
        self.enter_first_name()
        self.make_one_link_by_hand()
        # The poller's windows are destroyed one after another, its process lives on. On a
        # busy machine the program may be seconds behind the poller's window events.
        harness.wait_until(lambda: process_watches(pid) >= 1,
                           "the program to watch the poller's process", timeout=60)
        before = descriptors(pid)

        self.make_a_batch(2, BATCH, timeout=max(180, BATCH / 20))

        after = descriptors(pid)
        self.assertEqual(process_watches(pid), 1, "watches of the poller's one process")
        self.assertLessEqual(len(after), len(before) + OTHER_DESCRIPTORS,
                             f"descriptors before the batch of {BATCH} and after it")
        self.reader.stop()
        harness.wait_until(lambda: process_watches(pid) == 0,
                           "the program to close its watch of the poller's ended process", timeout=60)
        harness.wait_until(lambda: "has no process left" in self.program.output(),
                           "the program to tell the poller's end", timeout=60)

    def test_a_reader_gone_before_its_answer_is_told_to_have_ended(self):
        self.enter_first_name()
        self.session.click(self.window, *test_readers.centre(self.program, test_readers.MANUAL))
        self.copy(1)
        subprocess.run([sys.executable, "-c", IMPATIENT_READER], env=self.session.env, check=True,
                       timeout=30)
        harness.wait_until(lambda: "has no process left" in self.program.output(),
                           "the program to tell the reader's end", timeout=60)
        # Once it ended, no line says it owes or missed a link.
        self.copy(2)
        self.copy(3)
        lines = self.program.control(test_readers.LINKS, role="list").children()
        for line in lines[1:]:
            self.assertNotRegex(line.description, "Пропустили|Ещё не получили")


if __name__ == "__main__":
    harness.main()
