"""Each link of a press also goes to Debian's real KGet, over the session bus, and each line
says what KGet did with it; KGet downloads from a web server on 127.0.0.1 into the
session's ~/Downloads:

- a batch of 20, every link holding a ";" (the files are in a folder "a;b" on the server),
  2 of the files missing: each link is one transfer of that very link, in list order; the 18
  files are on disk byte for byte and their lines say downloaded; the 2 missing ones are never
  said downloaded (KGet 22.12 reports a 404 as running, for ever);
- KGet quits in the middle of a batch of 20 (a poller beside it paces the batch): the batch
  ends, the lines after the quit say not sent, one message says so; with KGet started again,
  Ctrl+Shift+R hands them over, and KGet holds each of the 20 once, all downloaded;
- a frozen KGet: a batch's first call times out, the batch's lines say that KGet did not
  answer; woken up, KGet carries out that call, and Ctrl+Shift+R follows that transfer and
  hands over the rest: each link once;
- a KGet that never ran asks its first question in a box, before /KGet is on the bus: the
  press ends, and one message says that KGet did not answer; the question answered,
  Ctrl+Shift+R has them downloaded.

Where KGet is not installed the tests are skipped (77); with CI=true they fail instead."""

import os
import re
import shutil
import sys
import unittest
import urllib.parse

import downloads
import harness
from mainwindow import AUTOMATIC, BATCH_SIZE, COPY, FILE_NAME, LINKS, URL

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77
FOLDER = "a;b"  # KGet splits its source at ";"
MISSING = (7, 13)


def name(number):
    return f"part{number:04d}.rar"


def content(number):
    return os.urandom(1000 + 37 * number)


class KGetTest(downloads.ManagerWindow, harness.ProgramTest):
    window_title = "Vantrel"
    maxDiff = None
    program_env = {"QT_LOGGING_RULES": "vantrel.downloads.debug=true"}

    @classmethod
    def setUpClass(cls):
        if not shutil.which("kget"):
            reason = "kget not installed (Debian: kget; scripts/install-deps installs it)"
            if os.environ.get("CI", "").lower() == "true":
                raise harness.HarnessError(f"{reason} (not skipped with CI=true)")
            raise unittest.SkipTest(reason)
        super().setUpClass()

    def before_program(self):
        self.missing = MISSING if "missing" in self._testMethodName else ()
        self.files = {name(number): content(number) for number in range(1, 21)}
        self.server = downloads.WebServer(self.session, {})
        os.makedirs(os.path.join(self.server.folder, FOLDER))
        for number in range(1, 21):
            if number not in self.missing:
                self.server.put(f"{FOLDER}/{name(number)}", self.files[name(number)])
        # Started before the program, as the user's KGet is.
        # KGet runs 2 transfers at a time by default, and a file the server does not have
        # holds its place for ever: the rest of the batch would wait behind the missing two.
        self.kget = downloads.KGet(self.session, first_run="first" in self._testMethodName,
                                   settings={"Network": {"MaxConnections": 20}})
        self.addCleanup(self.kget.stop)
        if "quits" in self._testMethodName:
            looks = os.path.join(self.session.workdir, "poller.txt")
            self.session.spawn("poller", [sys.executable, os.path.join(HERE, "poller.py"), looks,
                                          "--period", "0.5"])

    def link(self, number):
        return self.server.url(f"{FOLDER}/{name(number)}")

    def make_batch(self, size, wait=True, first=1):
        harness.set_text(self.program.control(URL, role="text"), self.server.url(f"{FOLDER}/"))
        harness.set_text(self.program.control(FILE_NAME, role="text"), name(first))
        harness.set_text(self.program.control(BATCH_SIZE, role="spin button"), str(size))
        harness.press(self.program.control(AUTOMATIC, role="radio button"))
        harness.focus(self.program.control(FILE_NAME, role="text"))
        harness.press(self.program.control(COPY, role="push button"))
        if wait:
            self.wait_for_batch(first - 1 + size)

    def on_disk(self, number):
        return harness.read_bytes(os.path.join(self.kget.folder, name(number)))

    def assert_downloaded(self, numbers):
        for number in numbers:
            with self.subTest(part=number):
                self.assertEqual(self.on_disk(number), self.files[name(number)])

    def test_a_batch_of_20_with_a_semicolon_in_each_link_and_2_files_missing(self):
        self.choose("KGet")
        self.make_batch(20)
        served = [number for number in range(1, 21) if number not in MISSING]
        harness.wait_until(lambda: self.last_words().count("KGet: скачано") == 18,
                           "18 lines downloaded", timeout=60)
        self.assert_downloaded(served)
        # One transfer a link, of that link, in list order.
        held = self.kget.transfers()
        self.assertEqual([urllib.parse.unquote(item["source"]) for item in held],
                         [self.link(number) for number in range(1, 21)])
        words = self.last_words()
        for number, said in enumerate(words, start=1):
            with self.subTest(line=number):
                if number in MISSING:
                    # Whatever KGet reports of a 404 (22.12: running), it is no download.
                    self.assertRegex(said, r"^KGet: (скачивается|в очереди|ошибка — .+)$")
                    self.assertNotEqual(held[number - 1]["status"], 4)
                else:
                    self.assertEqual(said, "KGet: скачано")
        self.assertRegex(self.summary(), r"^20 ссылок: .*; KGet: скачано 18, .* 2$")
        self.assertFalse(self.program.has_message_box(), "all 20 reached KGet")

    def test_kget_that_quits_in_the_middle_of_a_batch_gets_the_rest_once_started_again(self):
        self.choose("KGet")
        self.make_batch(20, wait=False)
        links = self.program.control(LINKS, role="list")
        harness.wait_until(lambda: links._fresh().childCount >= 5, "5 links of the batch",
                           timeout=60)
        self.kget.quit()
        quit_at = links._fresh().childCount
        box = self.program.message_box(timeout=120)
        self.wait_for_batch(20)
        text = box.text()
        box.close(reactivate=self.window)
        count = int(re.fullmatch(r"KGet не получил (\d+) ссыл(ку|ки|ок): KGet не запущен\.\n"
                                 r"Они отмечены в списке; когда KGet будет доступен, "
                                 r"Ctrl\+Shift\+R передаст их снова\.", text).group(1))
        words = self.last_words()
        not_sent = [index for index, said in enumerate(words)
                    if said == "KGet: не передано — KGet не запущен"]
        self.assertEqual(len(not_sent), count, words)
        # Those made after the quit at least; none before the line on offer at the quit.
        self.assertEqual(not_sent, list(range(not_sent[0], 20)), words)
        self.assertLessEqual(not_sent[0], quit_at, words)
        # A download KGet had not finished when it quit is over for this run of KGet.
        for said in words[:not_sent[0]]:
            self.assertIn(said, ("KGet: скачано", "KGet: ошибка — KGet закрыт до конца загрузки"))

        # Started again, KGet takes up what it held; the rest is handed over, once.
        self.kget.start()
        self.offer_missed_again()
        self.wait_for_summary(r"(\d+) ссыл(ка|ки|ок): .*; KGet: скачано \1")
        self.assertEqual(self.last_words(), ["KGet: скачано"] * 20)
        self.assert_downloaded(range(1, 21))
        self.assertEqual(sorted(urllib.parse.unquote(item["source"])
                                for item in self.kget.transfers()),
                         sorted(self.link(number) for number in range(1, 21)))

    def test_a_frozen_kget_ends_in_a_time_out_and_nothing_is_doubled_once_it_goes_on(self):
        self.choose("KGet")
        self.make_batch(2)
        self.wait_for_summary("2 ссылки: .*; KGet: скачано 2")
        self.kget.freeze()
        self.addCleanup(self.kget.thaw)
        self.make_batch(5, first=3)
        box = self.program.message_box(timeout=60)
        self.assertEqual(box.text(), "KGet не получил 5 ссылок: KGet не ответил за 10 с.\n"
                                     "Они отмечены в списке; когда KGet будет доступен, "
                                     "Ctrl+Shift+R передаст их снова.")
        box.close(reactivate=self.window)
        self.assertEqual(self.last_words()[2:], ["KGet: не передано — KGet не ответил за 10 с"] * 5)

        # Woken up, KGet carries out the call that timed out: that link is followed there.
        self.kget.thaw()
        harness.wait_until(lambda: len(self.kget.transfers()) == 3, "KGet to take the call")
        self.offer_missed_again()
        self.wait_for_summary(r"(\d+) ссыл(ка|ки|ок): .*; KGet: скачано \1")
        self.assertEqual(self.last_words(), ["KGet: скачано"] * 7)
        self.assert_downloaded(range(1, 8))
        self.assertEqual([urllib.parse.unquote(item["source"]) for item in self.kget.transfers()],
                         [self.link(number) for number in range(1, 8)])

    def test_a_kget_on_its_first_run_asks_first_and_the_press_says_it_did_not_answer(self):
        # Its box may come after the program's window, and take the focus.
        question = harness.wait_until(lambda: self.session.find_windows(name="Konqueror"),
                                      "KGet's question", timeout=30)[0]
        self.session.focus_window(self.window)
        self.choose("KGet")  # it runs
        self.make_batch(3)
        box = self.program.message_box(timeout=60)
        self.assertEqual(box.text(), "KGet не получил 3 ссылки: KGet не ответил за 10 с.\n"
                                     "Они отмечены в списке; когда KGet будет доступен, "
                                     "Ctrl+Shift+R передаст их снова.")
        box.close(reactivate=self.window)
        self.assertEqual(self.last_words(), ["KGet: не передано — KGet не ответил за 10 с"] * 3)

        # Its question answered, KGet takes them.
        self.session.focus_window(question)
        self.session.key("Return")
        harness.wait_until(self.kget.answers, "KGet to answer on /KGet", timeout=30)
        self.session.focus_window(self.window)
        self.offer_missed_again()
        self.wait_for_summary(r"(\d+) ссыл(ка|ки|ок): .*; KGet: скачано \1")
        self.assert_downloaded(range(1, 4))


if __name__ == "__main__":
    harness.main(SKIPPED)
