"""Every link of a batch reaches a clipboard reader that polls rather than watches: parcellite,
a clipboard history that looks about every half second, and uGet, a download manager that
looks every 2 s. The first link, made by hand, shows the program how often the reader looks;
each link of a later batch then stays on the clipboard until the reader has looked again."""

import re

import harness
import readers
from mainwindow import AUTOMATIC, BATCH_SIZE, COPY, LINKS, MANUAL, centre

BASE_URL = "http://example.com/files/"
POLLS = re.compile(r"vantrel\.readers: reader \S+ polls every \d+ ms")


def link(number):
    return f"{BASE_URL}part{number:04d}.rar"  # .rar: a file type uGet takes


class PollingReaderTest(harness.ProgramTest):
    window_title = "Vantrel"
    program_env = {"QT_LOGGING_RULES": "vantrel.readers.debug=true"}

    def copy(self, count, progress=None):
        """Presses Copy and waits for count links in the list; with progress, for a window
        title that matches it first."""
        copy = self.program.control(COPY, role="push button")
        links = self.program.control(LINKS, role="list")
        self.session.click(self.window, *centre(self.program, COPY))
        if progress:
            harness.wait_until(lambda: self.session.find_windows(pid=self.program.pid, name=progress),
                               f"a title matching {progress!r}", timeout=30)
        harness.wait_until(lambda: links._fresh().childCount == count and copy.enabled,
                           f"{count} links made", timeout=60)

    def check_every_link_of_a_batch_reaches(self, reader, batch):
        self.addCleanup(reader.stop)
        # uGet's window opens over the program's, and without a window manager stays there.
        self.session.run("xdotool", "windowraise", str(self.window))
        self.session.type_text(BASE_URL)  # the URL field has the focus at start
        self.session.key("Tab")
        self.session.type_text("part0001.rar")
        self.session.click(self.window, *centre(self.program, MANUAL))
        self.copy(1)
        harness.wait_until(lambda: POLLS.search(self.program.output()),
                           "the program to see the reader poll", timeout=30)

        self.session.click(self.window, *centre(self.program, AUTOMATIC))
        self.session.click(self.window, *centre(self.program, BATCH_SIZE))
        self.session.key("ctrl+a")
        self.session.type_text(str(batch))
        # While a link waits for the reader, the title tells how far the batch is.
        self.copy(1 + batch, progress=f"^Vantrel — [1-{batch}] из {batch}$")
        self.assertEqual(self.program.wait_window("Vantrel"), self.window)

        # Both readers keep what they take in the order they took it.
        expected = [link(number) for number in range(1, batch + 2)]
        self.assertEqual(reader.stored(newest=expected[-1]), expected)

    def test_every_link_of_a_batch_of_8_reaches_parcellite(self):
        self.check_every_link_of_a_batch_reaches(readers.Parcellite(self.session), 8)

    def test_every_link_of_a_batch_of_3_reaches_uget(self):
        self.check_every_link_of_a_batch_reaches(readers.UGet(self.session), 3)


if __name__ == "__main__":
    harness.main()
