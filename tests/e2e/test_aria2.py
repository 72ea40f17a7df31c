"""Each link of a press also goes to a real aria2, found where a user's aria2 is, and each
line says what aria2 did with it:

- found from ~/.aria2/aria2.conf (its port and secret), with nothing set in the window but
  the choice: a batch of 40 numbered files, 2 of them missing from the web server, becomes 40
  downloads in list order, 38 files byte for byte, 2 lines with aria2's error and the summary
  counting both; once the files are there, Ctrl+Shift+R hands aria2 those 2 again, and
  Ctrl+R a selected line;
- an aria2 that takes the connection and never answers (frozen): the press ends, its lines
  say that aria2 did not answer, one message says how many; once it goes on it carries out
  the request it took, and Ctrl+Shift+R finds those downloads rather than doubling them;
- a secret that aria2.conf does not give: asked once, and with it typed the batch goes;
  with the log switch on throughout, the secret is nowhere in what the program wrote;
- aria2 stopped in the middle of a batch of 20 (a poller beside it paces the batch): the
  batch ends, the lines after the stop say not sent, one message says so, and a download
  under way says it was stopped; started again, Ctrl+Shift+R hands it those, and all 20 are
  downloaded;
- aria2 not running when the program starts: shown not found, and it cannot be chosen;
  started, it is found once the drop-down opens, chosen and handed a batch;
- a batch of 2000 small files, 10 of them missing, with aria2's default
  max-download-result (it keeps 1000 results): every line ends in its right state."""

import os
import re
import sys

import downloads
import harness
from mainwindow import (AUTOMATIC, BATCH_SIZE, COPY, DOWNLOAD_MANAGER, FILE_NAME, LINKS, URL, labelled,
                        screen_centre)

HERE = os.path.dirname(os.path.abspath(__file__))
MISSING = (7, 31)  # of the 40 parts, not on the server at first


def name(number):
    return f"part{number:04d}.rar"


def content(number):
    return os.urandom(1000 + 37 * number)  # every file its own bytes and length


class Aria2Test(downloads.ManagerWindow, harness.ProgramTest):
    window_title = "Vantrel"
    maxDiff = None
    # The program's log of aria2, as a user who reports a problem switches it on.
    program_env = {"QT_LOGGING_RULES": "vantrel.downloads.debug=true"}

    def before_program(self):
        # Started before the program, as the user's aria2 is.
        count = 2000 if "2000" in self._testMethodName else 40
        self.missing = (range(100, 2000, 200) if count == 2000
                        else () if "stopped" in self._testMethodName else MISSING)
        self.files = {name(number): content(number % 50) for number in range(1, count + 1)}
        self.server = downloads.WebServer(
            self.session, {file: data for file, data in self.files.items()
                           if int(file[4:8]) not in self.missing})
        if "secret" in self._testMethodName:
            # aria2 reads its secret from a conf of its own; the user's tells only the port.
            port = downloads.free_port()
            self.aria2 = downloads.Aria2(
                self.session, port=port, conf_path=os.path.join(self.session.workdir, "own.conf"),
                home_conf={"rpc-listen-port": port})
        elif count == 2000:
            self.aria2 = downloads.Aria2(self.session, settings={"max-concurrent-downloads": 5})
        else:
            self.aria2 = downloads.Aria2(self.session)
        self.addCleanup(self.aria2.stop)
        if "not_running" in self._testMethodName:
            self.aria2.stop()  # until the test starts it
        if "stopped" in self._testMethodName:
            # Holds each link for its next look, half a second apart.
            looks = os.path.join(self.session.workdir, "poller.txt")
            self.session.spawn("poller", [sys.executable, os.path.join(HERE, "poller.py"), looks,
                                          "--period", "0.5"])

    def entries(self, chooser):
        """What the drop-down's entries say, through its list."""
        return [item.name for child in chooser.children() for item in child.children()]

    def make_batch(self, size, wait=True):
        harness.set_text(self.program.control(URL, role="text"), self.server.url(""))
        harness.set_text(self.program.control(FILE_NAME, role="text"), name(1))
        harness.set_text(self.program.control(BATCH_SIZE, role="spin button"), str(size))
        harness.press(self.program.control(AUTOMATIC, role="radio button"))
        # Copy takes the focus from the file name field, whose exit computes the next name.
        harness.focus(self.program.control(FILE_NAME, role="text"))
        harness.press(self.program.control(COPY, role="push button"))
        if wait:
            self.wait_for_batch(size)

    def test_found_from_its_conf_every_link_a_download_and_the_missing_ones_said_and_sent_again(self):
        self.choose("aria2")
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
        # Every marked line is offered again: also those a clipboard reader of the session
        # missed on a busy machine, which aria2 had already downloaded.
        self.wait_for_summary(r"(\d+) ссыл(ка|ки|ок): .*; aria2: скачано \1")
        again = self.aria2.downloads()[40:]
        self.assertEqual([item["uri"] for item in again],
                         [self.server.url(name(number)) for number in MISSING])
        for number, item in zip(MISSING, again):
            self.assertEqual(item["status"], "complete")
            self.assertEqual(harness.read_bytes(item["path"]), self.files[name(number)])
        self.assertEqual([text.splitlines()[-1] for text in self.descriptions()],
                         ["aria2: скачано"] * 40)

        # Ctrl+R hands the selected lines to aria2 too. aria2 may be done before the readers
        # are, and the window takes no click while the batch goes on.
        self.wait_for_batch(40)
        x, y = screen_centre(self.program.control(LINKS, role="list").children()[2])
        self.session.run("xdotool", "mousemove", "0", "0")
        self.session.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
        self.session.key("ctrl+r")
        self.wait_for_summary("1 ссылка: .*; aria2: скачано 1")
        self.assertEqual([item["uri"] for item in self.aria2.downloads()[42:]],
                         [self.server.url(name(3))])

    def test_an_aria2_that_never_answers_ends_in_a_time_out_and_its_lines_go_once_it_answers(self):
        self.choose("aria2")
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

        # Woken up, aria2 carries out the request it took before it froze: the first links,
        # as many as had gone when the press ended (aria2 takes a request's calls at once).
        self.aria2.thaw()
        links = [self.server.url(name(number)) for number in range(1, 6)]
        held = harness.wait_until(lambda: [item["uri"] for item in self.aria2.downloads()],
                                  "aria2 to carry out the request it took frozen")
        self.assertEqual(held, links[:len(held)])
        # The lines go again, and aria2's downloads of them are found rather than doubled.
        self.offer_missed_again()
        self.wait_for_summary("5 ссылок: .*; aria2: скачано 5")
        self.assertEqual([item["uri"] for item in self.aria2.downloads()], links)
        self.assertEqual(sorted(os.listdir(self.aria2.folder)), [name(number) for number in range(1, 6)])

    def test_a_secret_the_conf_does_not_give_is_asked_once_and_written_nowhere(self):
        self.program.stop()
        # The log switch on through the whole test.
        self.program = self.session.start_program(
            [harness.PROGRAM], env={"QT_LOGGING_RULES": "vantrel.*.debug=true"})
        self.window = self.program.wait_window("Vantrel", timeout=harness.START_TIMEOUT)
        self.session.focus_window(self.window)

        self.choose("aria2")
        box = self.program.message_box(roles=("dialog",))
        self.assertEqual(box.title, "Vantrel")
        field = self.program.controls(role="password text", root=box.node)
        self.assertEqual(len(field), 1, "one password field")
        # Through the accessibility bus: no command line holds it.
        harness.set_text(field[0], self.aria2.secret)
        self.assertNotIn(self.aria2.secret, field[0].text())  # not shown
        box.close(reactivate=self.window)
        self.make_batch(3)
        self.wait_for_summary("3 ссылки: .*; aria2: скачано 3")
        self.assertEqual(len(self.aria2.downloads()), 3)
        self.assertFalse(self.program.has_message_box(), "asked once")

        self.program.stop()
        output = self.program.output()
        self.assertIn("vantrel.downloads: aria2 found", output)
        self.assertNotIn(self.aria2.secret, output)

    def test_aria2_stopped_in_the_middle_of_a_batch_of_20_gets_the_rest_once_started_again(self):
        self.choose("aria2")
        self.make_batch(20, wait=False)
        links = self.program.control(LINKS, role="list")
        harness.wait_until(lambda: links._fresh().childCount >= 5, "5 links of the batch",
                           timeout=60)
        # At once: a busy aria2 asked to stop took every link of the batch while it shut down.
        self.aria2.kill()
        stopped_at = links._fresh().childCount
        self.wait_for_batch(20, timeout=120)
        # The poller paces the batch, but on a starved machine it may fall silent, and then
        # the rest of the batch goes at once: aria2 may have got every link before it died.
        # Either way each line ends saying what became of its link.
        final = re.compile(r"aria2: (скачано|ошибка — .+|не передано — .+)")
        harness.wait_until(lambda: all(final.fullmatch(said) for said in self.last_words()),
                           "every line to say what aria2 did with its link", timeout=60)
        words = self.last_words()
        not_sent = [index for index, said in enumerate(words)
                    if said == "aria2: не передано — aria2 не запущен"]
        first_not_sent = not_sent[0] if not_sent else 20
        # Those made after the stop at least; none before the line on offer at the stop.
        self.assertEqual(not_sent, list(range(first_not_sent, 20)), words)
        self.assertLessEqual(first_not_sent, stopped_at, words)
        # Downloads under way when it died.
        interrupted = [said for said in words[:first_not_sent] if said != "aria2: скачано"]
        self.assertEqual(interrupted,
                         ["aria2: ошибка — aria2 остановлен до конца загрузки"] * len(interrupted),
                         words)
        count = len(not_sent)
        if count:
            box = self.program.message_box(timeout=60)
            text = box.text()
            box.close(reactivate=self.window)
            self.assertRegex(
                text, rf"^aria2 не получил {count} ссыл(ку|ки|ок): aria2 не запущен\.\n"
                      r"(Она отмечена|Они отмечены) в списке; когда aria2 будет "
                      r"доступен, Ctrl\+Shift\+R передаст (её|их) снова\.$")
        else:
            self.assertFalse(self.program.has_message_box(), "a message with every link sent")
        downloaded = first_not_sent - len(interrupted)
        counts = [f"скачано {downloaded}" if downloaded else "",
                  f"ошибок {len(interrupted)}" if interrupted else "",
                  f"не передано {count}" if count else ""]
        self.wait_for_summary(f"20 ссылок: .*; aria2: {', '.join(part for part in counts if part)}")

        again = count + len(interrupted)
        if not again:
            return  # all downloaded before aria2 died
        self.aria2.start()
        self.offer_missed_again()
        self.wait_for_summary(f"{again} ссыл(ка|ки|ок): .*; aria2: скачано {again}")
        self.assertEqual(self.last_words(), ["aria2: скачано"] * 20)
        # aria2 started again knows only what it got since; a part begun before is saved
        # under a name of its own.
        paths = {item["uri"]: item["path"] for item in self.aria2.downloads()}
        self.assertEqual(len(paths), again)
        for number in range(1, 21):
            path = paths.get(self.server.url(name(number)),
                             os.path.join(self.aria2.folder, name(number)))
            self.assertEqual(harness.read_bytes(path), self.files[name(number)], path)

    def test_an_aria2_not_running_at_start_is_found_once_the_drop_down_opens(self):
        chooser = labelled(self.program, DOWNLOAD_MANAGER, "combo box")
        harness.wait_until(lambda: self.entries(chooser)[:2] == ["нет", "aria2 — не найден"],
                           "aria2 shown not found", timeout=30)
        self.session.key("shift+Tab")  # from the URL field, the first, to the last
        harness.wait_until(lambda: chooser.focused, "the focus in the drop-down")
        self.session.key("a")
        self.assertEqual(chooser.name, "нет", "aria2 not found cannot be chosen")

        self.aria2.start()
        self.session.key("alt+Down")  # opens the list, which looks for aria2 again
        harness.wait_until(lambda: self.entries(chooser)[:2] == ["нет", "aria2"], "aria2 found",
                           timeout=30)
        self.session.key("Down")  # in the list, from «нет»
        self.session.key("Return")
        harness.wait_until(lambda: chooser.name == "aria2", "aria2 chosen")
        self.make_batch(3)
        self.wait_for_summary("3 ссылки: .*; aria2: скачано 3")

    def test_a_batch_of_2000_every_line_in_its_state_though_aria2_keeps_1000_results(self):
        self.choose("aria2")
        self.make_batch(2000)
        self.wait_for_summary("2000 ссылок: .*; aria2: скачано 1990, ошибок 10", timeout=240)
        words = self.last_words()
        for number, said in enumerate(words, start=1):
            if said != ("aria2: ошибка — Resource not found" if number in self.missing
                        else "aria2: скачано"):
                self.fail(f"line {number}: {said}")
        # aria2 has forgotten most of them meanwhile.
        self.assertLessEqual(len(self.aria2.downloads()), 1000)


if __name__ == "__main__":
    harness.main()
