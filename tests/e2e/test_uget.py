"""Each link of a press also goes to a real uGet, through uget-gtk as its user's command line
would, and each line says that it was handed over:

- a batch of 20 numbered files: uGet downloads every one into its default folder, the home
  folder on a new profile, byte for byte, once each;
- a link that begins with "-" (an option's look) and one with a space and Cyrillic letters
  arrive as the links they are;
- with uGet's own clipboard monitor on, the summary says once that uGet gets each link twice;
- uGet ends in the middle of a batch of 20 (a poller beside it paces the batch): the lines
  after say not handed, one message says so; started again, Ctrl+Shift+R hands it those, once
  each.

uGet listens on a fixed port, so the script runs in a network namespace of its own
(downloads.private_network), with the program, uGet and the web server."""

import collections
import os
import re
import sys
import urllib.parse

import downloads
import harness
from mainwindow import AUTOMATIC, BATCH_SIZE, COPY, FILE_NAME, LINKS, MANUAL, URL

HERE = os.path.dirname(os.path.abspath(__file__))


def content(number):
    return os.urandom(1000 + 37 * number)  # every file its own bytes and length


class UGetTest(downloads.ManagerWindow, harness.ProgramTest):
    window_title = "Vantrel"
    maxDiff = None
    program_env = {"QT_LOGGING_RULES": "vantrel.downloads.debug=true"}

    def before_program(self):
        # Each test's files have names of their own: they all land in the session's HOME.
        self.prefix = self._testMethodName.split("_")[2]
        self.files = {self.name(number): content(number) for number in range(1, 21)}
        self.server = downloads.WebServer(self.session, self.files)
        settings = ({"Clipboard": {"monitor": True, "quiet": True}}
                    if "twice" in self._testMethodName else None)
        # Started before the program, as the user's uGet is.
        self.uget = downloads.UGet(self.session, settings)
        self.addCleanup(self.uget.stop)
        if "quits" in self._testMethodName:
            # Holds each link for its next look, half a second apart.
            looks = os.path.join(self.session.workdir, "poller.txt")
            self.session.spawn("poller", [sys.executable, os.path.join(HERE, "poller.py"), looks,
                                          "--period", "0.5"])

    def name(self, number):
        return f"{self.prefix}{number:04d}.rar"

    def press(self, url, file_name, size=None):
        harness.set_text(self.program.control(URL, role="text"), url)
        harness.set_text(self.program.control(FILE_NAME, role="text"), file_name)
        if size:
            harness.set_text(self.program.control(BATCH_SIZE, role="spin button"), str(size))
            harness.press(self.program.control(AUTOMATIC, role="radio button"))
        else:
            harness.press(self.program.control(MANUAL, role="radio button"))
        # Copy takes the focus from the file name field, whose exit computes the next name.
        harness.focus(self.program.control(FILE_NAME, role="text"))
        harness.press(self.program.control(COPY, role="push button"))

    def home_files(self):
        """The files of this test in HOME, by name, once uGet has written them all."""
        home = self.session.workdir
        return {name: harness.read_bytes(os.path.join(home, name)) for name in os.listdir(home)
                if name.startswith(self.prefix)}

    def wait_for_downloads(self, expected):
        try:
            harness.wait_until(lambda: self.home_files() == expected,
                               "uGet to download every file", timeout=60)
        except AssertionError:
            self.assertEqual(sorted(self.home_files()), sorted(expected))
            raise

    def test_a_batch_of_20_downloaded_into_the_home_folder_once_each(self):
        self.choose("uGet")
        self.press(self.server.url(""), self.name(1), size=20)
        self.wait_for_batch(20)
        self.wait_for_summary("20 ссылок: .*; uGet: передано 20")
        self.assertEqual(self.last_words(), ["uGet: передано"] * 20)
        self.assertNotIn("дважды", self.summary())  # its clipboard monitor is off
        self.assertFalse(self.program.has_message_box())

        self.wait_for_downloads(self.files)
        # uGet lists them in an order of its own.
        self.assertEqual(collections.Counter(self.uget.uris()), collections.Counter(
            self.server.url(self.name(number)) for number in range(1, 21)))

    def test_links_begin_with_a_dash_or_hold_a_space_and_cyrillic_letters_and_arrive_as_they_are(self):
        self.choose("uGet")
        # Taken as an option, it would move uGet's downloads and add none.
        elsewhere = os.path.join(self.session.workdir, "elsewhere")
        self.press(f"--folder={elsewhere}/", f"{self.prefix}0001.rar")
        self.wait_for_summary("1 ссылка: .*; uGet: передано 1")
        self.wait_for_batch(1)  # the press may still wait for readers, and takes no input
        os.makedirs(os.path.join(self.server.folder, "мои файлы"))
        served = os.path.join("мои файлы", f"{self.prefix} часть 1.rar")
        self.server.put(served, self.files[self.name(2)])
        self.press(self.server.url("мои файлы/"), f"{self.prefix} часть 1.rar")
        self.wait_for_batch(2)
        self.wait_for_summary("1 ссылка: .*; uGet: передано 1")

        # Each as it is. The order of uGet's saved list is its own: once it held the second
        # first, though the first had been handed over before the second was made.
        # uGet answers before it adds a download: its list may lack the last one for a moment.
        expected = [f"--folder={elsewhere}/{self.prefix}0001.rar",
                    self.server.url(urllib.parse.quote(served))]
        harness.wait_until(lambda: len(self.uget.uris()) >= len(expected),
                           "uGet to list both downloads", timeout=30, interval=1)
        self.assertCountEqual(self.uget.uris(), expected)
        # uGet names the file from the link, decoded.
        self.wait_for_downloads({f"{self.prefix} часть 1.rar": self.files[self.name(2)]})
        self.assertFalse(os.path.exists(elsewhere))

    def test_with_its_clipboard_monitor_on_uget_gets_each_link_twice_and_the_summary_says_so(self):
        self.choose("uGet")
        self.press(self.server.url(""), self.name(1), size=3)
        self.wait_for_batch(3)
        self.wait_for_summary("3 ссылки: .*; uGet: передано 3; "
                              "uGet получает каждую ссылку дважды: и из буфера обмена")

    def test_uget_quits_in_the_middle_of_a_batch_of_20_and_gets_the_rest_once_started_again(self):
        self.choose("uGet")
        self.press(self.server.url(""), self.name(1), size=20)
        links = self.program.control(LINKS, role="list")
        harness.wait_until(lambda: links._fresh().childCount >= 5, "5 links of the batch",
                           timeout=60)
        self.uget.stop()
        stopped_at = links._fresh().childCount
        box = self.program.message_box(timeout=120)
        self.wait_for_batch(20)
        text = box.text()
        box.close(reactivate=self.window)
        count = int(re.fullmatch(r"uGet не получил (\d+) ссыл(ку|ки|ок): uGet не запущен\.\n"
                                 r"Они отмечены в списке; когда uGet будет доступен, "
                                 r"Ctrl\+Shift\+R передаст их снова\.", text).group(1))
        handed = 20 - count
        # Those before the end handed over, every one after it not.
        self.assertEqual(self.last_words(), ["uGet: передано"] * handed
                         + ["uGet: не передано — uGet не запущен"] * count)
        self.assertLessEqual(handed, stopped_at)
        self.wait_for_summary(f"20 ссылок: .*; uGet: передано {handed}, не передано {count}")

        self.uget.start()
        self.offer_missed_again()
        # Every marked line is offered again: also those the poller missed on a busy machine,
        # which uGet had been handed already, and is not handed again.
        self.wait_for_summary(r"(\d+) ссыл(ка|ки|ок): .*; uGet: передано \1")
        self.assertGreaterEqual(int(self.summary().split()[0]), count)
        self.assertEqual(self.last_words(), ["uGet: передано"] * 20)
        # The new uGet got those the first did not, once each.
        again = [self.name(number) for number in range(handed + 1, 21)]
        self.assertEqual(collections.Counter(self.uget.uris()),
                         collections.Counter(self.server.url(name) for name in again))
        expected = {name: self.files[name] for name in again}
        harness.wait_until(lambda: expected.items() <= self.home_files().items(),
                           "uGet to download the rest", timeout=60)
        # No file came twice. (What the first uGet had not yet downloaded when it ended is
        # lost with it, the program had handed it over; its downloader may leave the control
        # file of such a download behind, NAME.aria2.)
        self.assertLessEqual({name for name in self.home_files() if not name.endswith(".aria2")},
                             set(self.files))


if __name__ == "__main__":
    downloads.private_network(sys.argv)
    harness.main()
