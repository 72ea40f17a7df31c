"""Every link of a batch reaches a clipboard history (CopyQ), and the window
takes no input while a batch runs, neither from the keyboard and the mouse nor through
AT-SPI: Escape stops it, closing the window ends the program."""

import warnings

import harness
import readers
from mainwindow import BATCH_SIZE, COPY, LINKS, SAVE, URL, centre

from Xlib import X, display, protocol

BASE_URL = "http://example.com/files/"
FIRST_NAME = "part0001.rar"


def link(number):
    return f"{BASE_URL}part{number:04d}.rar"


class DeliveryTest(readers.CopyQTest):
    window_title = "Vantrel"

    def before_program(self):
        self.copyq.ready()  # an earlier test's batch may still be on its way

    def field(self, name):
        return self.program.control(name, role="text")

    def links_made(self):
        return self.program.control(LINKS, role="list")._fresh().childCount

    def copy_enabled(self):
        return self.program.control(COPY, role="push button").enabled

    def start_batch(self, size):
        self.session.type_text(BASE_URL)  # the URL field has the focus at start
        self.session.key("Tab")
        self.session.type_text(FIRST_NAME)
        self.session.click(self.window, *centre(self.program, BATCH_SIZE))
        self.session.key("ctrl+a")
        self.session.type_text(str(size))
        self.session.click(self.window, *centre(self.program, COPY))

    def test_every_link_of_a_batch_of_40_lands_in_the_history(self):
        self.start_batch(40)
        # Each link waits for CopyQ's read and check, longer for a CopyQ starved on a busy
        # machine (up to 10 s a link).
        harness.wait_until(lambda: self.links_made() == 40 and self.copy_enabled(),
                           "the batch to end", timeout=120)
        expected = [link(number) for number in range(1, 41)]
        try:
            harness.wait_until(lambda: len(self.copyq.items()) >= 40,
                               "CopyQ to store 40 items", timeout=60)
        except AssertionError:
            self.assertEqual(sorted(self.copyq.items()), expected)
        # The links are served one after another, but CopyQ stores each through a process of
        # its own, and on a busy machine a later one can finish first: its history may swap
        # neighbours.
        self.assertEqual(sorted(self.copyq.items()), expected)
        self.assertEqual(self.session.clipboard(), expected[-1])

    def test_input_during_a_batch_changes_nothing_and_escape_stops_it(self):
        self.start_batch(9999)
        harness.wait_until(lambda: self.links_made() >= 5, "the batch to run", timeout=30)

        self.session.click(self.window, *centre(self.program, URL))
        self.session.key("End")
        self.session.type_text("typed")
        self.session.click(self.window, *centre(self.program, COPY))
        # What a screen reader does: press «Список в файл», change a field.
        save = self.program.control(SAVE, role="push button")
        self.assertFalse(save.enabled)
        self.assertFalse(self.field(URL).enabled)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            try:
                save.node.queryAction().doAction(0)
            except Exception:  # a disabled button offers no action to do
                pass
        harness.set_text(self.field(URL), "http://changed.example/")
        self.session.key("Escape")
        harness.wait_until(self.copy_enabled, "the batch to stop", timeout=30)
        made = self.links_made()
        self.assertLess(made, 9999)
        self.assertFalse(self.program.has_message_box())  # no save dialog
        self.assertTrue(save.enabled)

        # Input queued behind what was typed during the batch: once it has arrived, anything
        # replayed from the batch would have arrived before it.
        self.session.click(self.window, *centre(self.program, URL))
        self.session.key("End")
        self.session.type_text("!")
        url = self.field(URL)
        harness.wait_until(lambda: url.text().endswith("!"), "the URL field to take a key")
        self.assertEqual(url.text(), BASE_URL + "!")
        self.assertEqual(self.links_made(), made)
        self.assertEqual(self.field("Содержимое буфера обмена:").text(), link(made))
        self.assertEqual(self.field("Имя файла:").text(), f"part{made + 1:04d}.rar")
        self.assertEqual(self.session.clipboard(), link(made))

    def test_closing_the_window_during_a_batch_ends_the_program(self):
        self.start_batch(9999)
        harness.wait_until(lambda: self.links_made() >= 5, "the batch to run", timeout=30)

        # What a window manager sends for the close button.
        connection = display.Display(self.session.env["DISPLAY"])
        window = connection.create_resource_object("window", self.window)
        protocols = connection.intern_atom("WM_PROTOCOLS")
        delete = connection.intern_atom("WM_DELETE_WINDOW")
        window.send_event(protocol.event.ClientMessage(window=window, client_type=protocols,
                                                       data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        connection.sync()
        self.addCleanup(connection.close)

        self.assertEqual(self.program.process.wait(timeout=30), 0)


if __name__ == "__main__":
    harness.main()
