"""Each link of a press also goes to a real aria2, found where a user's aria2 is, and each
line says what aria2 did with it:

- found from ~/.aria2/aria2.conf (its port and secret), with nothing set in the window but
  the choice: a batch of 40 numbered files, 2 of them missing from the web server, becomes 40
  downloads in list order, 38 files byte for byte, 2 lines with aria2's error and the summary
  counting both; once the files are there, Ctrl+Shift+R hands aria2 those 2 again;
- an aria2 that takes the connection and never answers (frozen): the press ends, its lines
  say that aria2 did not answer, one message says how many, and once it goes on
  Ctrl+Shift+R hands them over."""

import os
import re

import downloads
import harness
from mainwindow import AUTOMATIC, BATCH_SIZE, COPY, DOWNLOAD_MANAGER, FILE_NAME, LINKS, URL, labelled

SUMMARY = "Итог"
MISSING = (7, 31)  # of the 40 parts, not on the server at first


def name(number):
    return f"part{number:04d}.rar"


def content(number):
    return os.urandom(1000 + 37 * number)  # every file its own bytes and length


class Aria2Test(harness.ProgramTest):
    window_title = "Vantrel"
    maxDiff = None
    # The program's log of aria2, as a user who reports a problem switches it on.
    program_env = {"QT_LOGGING_RULES": "vantrel.downloads.debug=true"}

    def before_program(self):
        # Started before the program, as the user's aria2 is.
        self.files = {name(number): content(number) for number in range(1, 41)}
        self.server = downloads.WebServer(
            self.session, {file: data for file, data in self.files.items()
                           if int(file[4:8]) not in MISSING})
        self.aria2 = downloads.Aria2(self.session)
        self.addCleanup(self.aria2.stop)

    def descriptions(self):
        return [line.description for line in self.program.control(LINKS, role="list").children()]

    def summary(self):
        return self.program.control(SUMMARY, role="label").description

    def wait_for_summary(self, pattern, timeout=60):
        try:
            harness.wait_until(lambda: re.fullmatch(pattern, self.summary()),
                               f"a summary matching {pattern!r}", timeout=timeout)
        except AssertionError:
            self.assertRegex(self.summary(), f"^{pattern}$")  # shows what it says
            raise

    def choose_aria2(self):
        """Picks aria2 in the drop-down by typing its first letter, once it was found."""
        chooser = labelled(self.program, DOWNLOAD_MANAGER, "combo box")
        self.session.key("shift+Tab")  # from the URL field, the first, to the last
        harness.wait_until(lambda: chooser.focused, "the focus in the drop-down")

        def chosen():
            self.session.key("a")
            return chooser.name == "aria2"

        harness.wait_until(chosen, "aria2 to be found and chosen", timeout=30)

    def make_batch(self, size):
        harness.set_text(self.program.control(URL, role="text"), self.server.url(""))
        harness.set_text(self.program.control(FILE_NAME, role="text"), name(1))
        harness.set_text(self.program.control(BATCH_SIZE, role="spin button"), str(size))
        harness.press(self.program.control(AUTOMATIC, role="radio button"))
        # Copy takes the focus from the file name field, whose exit computes the next name.
        harness.focus(self.program.control(FILE_NAME, role="text"))
        copy = self.program.control(COPY, role="push button")
        links = self.program.control(LINKS, role="list")
        harness.press(copy)
        harness.wait_until(lambda: links._fresh().childCount == size and copy.enabled,
                           f"{size} links made", timeout=60)

    def offer_missed_again(self):
        self.session.key("ctrl+l")  # to the list
        self.session.key("ctrl+shift+r")

    def test_found_from_its_conf_every_link_a_download_and_the_missing_ones_said_and_sent_again(self):
        self.choose_aria2()
        self.make_batch(40)
        self.wait_for_summary("40 ссылок: .*; aria2: скачано 38, ошибок 2")

        held = self.aria2.downloads()
        self.assertEqual([item["uri"] for item in held],
                         [self.server.url(name(number)) for number in range(1, 41)])
        for number, item in enumerate(held, start=1):
            with self.subTest(part=number):
                if number in MISSING:
                    self.assertEqual((item["status"], item["error"]),
                                     ("error", "Resource not found"))
                else:
                    self.assertEqual(item["status"], "complete")
                    self.assertEqual(harness.read_bytes(item["path"]), self.files[name(number)])
        descriptions = self.descriptions()
        for number, text in enumerate(descriptions, start=1):
            expected = ("aria2: ошибка — Resource not found" if number in MISSING
                        else "aria2: скачано")
            self.assertEqual(text.splitlines()[-1], expected, descriptions)
        self.assertFalse(self.program.has_message_box(), "all 40 reached aria2")

        for number in MISSING:
            self.server.put(name(number), self.files[name(number)])
        self.offer_missed_again()
        self.wait_for_summary("2 ссылки: .*; aria2: скачано 2")
        again = self.aria2.downloads()[40:]
        self.assertEqual([item["uri"] for item in again],
                         [self.server.url(name(number)) for number in MISSING])
        for number, item in zip(MISSING, again):
            self.assertEqual(item["status"], "complete")
            self.assertEqual(harness.read_bytes(item["path"]), self.files[name(number)])
        self.assertEqual([text.splitlines()[-1] for text in self.descriptions()],
                         ["aria2: скачано"] * 40)

    def test_an_aria2_that_never_answers_ends_in_a_time_out_and_its_lines_go_once_it_answers(self):
        self.choose_aria2()
        self.aria2.freeze()
        self.addCleanup(self.aria2.thaw)
        self.make_batch(5)
        # The press is over at once; aria2's answer is awaited for its 10 s.
        box = self.program.message_box(timeout=60)
        self.assertEqual(box.text(), "aria2 не получил 5 ссылок: aria2 не ответил за 10 с.\n"
                                     "Они отмечены в списке; когда aria2 будет доступен, "
                                     "Ctrl+Shift+R передаст их снова.")
        box.close(reactivate=self.window)
        self.assertEqual([text.splitlines()[-1] for text in self.descriptions()],
                         ["aria2: не передано — aria2 не ответил за 10 с"] * 5)
        self.wait_for_summary("5 ссылок: .*; aria2: не передано 5")

        self.aria2.thaw()
        self.offer_missed_again()
        self.wait_for_summary("5 ссылок: .*; aria2: скачано 5")
        self.assertEqual([item["uri"] for item in self.aria2.downloads()][-5:],
                         [self.server.url(name(number)) for number in range(1, 6)])


if __name__ == "__main__":
    harness.main()
