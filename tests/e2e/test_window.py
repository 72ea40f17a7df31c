"""The main window driven from outside on a private X server: keys, clicks and boxes."""

import harness
from mainwindow import (AUTOMATIC, AUTOMATIC_AT, BATCH_SIZE, BATCH_SIZE_AT, CLIPBOARD, FILE_NAME,
                        MANUAL, MANUAL_AT, NEXT_NAME, URL)


class MainWindowTest(harness.ProgramTest):
    window_title = "Vantrel"

    def field(self, name):
        return self.program.control(name, role="text")

    def wait_text(self, control, text):
        self.session.wait_until(lambda: control.text() == text, f"{control!r} to read {text!r}")

    def enter_file_name(self, name):
        """Puts the focus in the file name field and replaces its text by name."""
        file_name = self.field(FILE_NAME)
        self.session.focus_window(self.window)
        self.session.key("Tab")  # from the URL field, which has the focus
        self.session.wait_until(lambda: file_name.focused, "the file name field to take the focus")
        self.session.key("ctrl+a")
        self.session.type_text(name)
        self.wait_text(file_name, name)

    def test_initial_state(self):
        for name in (URL, FILE_NAME, NEXT_NAME, CLIPBOARD):
            with self.subTest(field=name):
                self.assertEqual(self.field(name).text(), "")
        for name in (NEXT_NAME, CLIPBOARD):
            with self.subTest(read_only=name):
                self.assertTrue(self.field(name).read_only)

        batch_size = self.program.control(BATCH_SIZE, role="spin button")
        self.assertEqual(batch_size.text(), "10")
        self.assertTrue(batch_size.enabled)
        self.assertTrue(self.program.control(AUTOMATIC, role="radio button").checked)
        self.assertFalse(self.program.control(MANUAL, role="radio button").checked)
        self.assertTrue(self.program.control("Копировать", role="push button").enabled)
        self.assertFalse(self.program.control("Список в файл", role="push button").enabled)
        self.assertEqual(self.program.control("Список созданных ссылок", role="list").children(), [])

        url = self.field(URL)
        self.session.wait_until(lambda: url.focused, "the focus in the URL field")

    def test_leaving_the_url_field_completes_it_with_a_slash(self):
        url = self.field(URL)
        self.session.wait_until(lambda: url.focused, "the focus in the URL field")
        self.session.type_text("abc")
        self.session.key("Tab")
        self.wait_text(url, "abc/")
        self.assertTrue(self.field(FILE_NAME).focused)

    def test_leaving_the_file_name_field_shows_the_next_name(self):
        self.enter_file_name("part007.rar")
        self.session.key("Tab")
        self.wait_text(self.field(NEXT_NAME), "part008.rar")
        self.assertFalse(self.program.has_message_box())

    def test_a_name_without_extension_is_refused_with_a_message(self):
        self.enter_file_name("part007.rar")
        self.session.key("Tab")
        next_name = self.field(NEXT_NAME)
        self.wait_text(next_name, "part008.rar")

        self.session.key("shift+Tab")
        self.session.wait_until(lambda: self.field(FILE_NAME).focused, "the focus back in the file name field")
        self.session.key("ctrl+a")
        self.session.type_text("file12")
        self.wait_text(self.field(FILE_NAME), "file12")
        self.session.key("Tab")

        box = self.program.message_box()
        self.assertEqual(box.title, "Vantrel")
        self.assertEqual(box.text(), "Имя файла не содержит расширения!")
        self.assertEqual(box.buttons(), ["OK"])
        box.close(reactivate=self.window)
        self.assertEqual(next_name.text(), "part008.rar")

    def test_a_number_too_large_shows_the_conversion_error(self):
        self.enter_file_name("file2147483648.rar")
        self.session.key("Tab")

        box = self.program.message_box()
        self.assertEqual(box.title, "Vantrel")
        self.assertEqual(box.text(), "'2147483648' is not a valid integer value.")
        self.assertEqual(box.buttons(), ["OK"])
        self.assertEqual(self.field(NEXT_NAME).text(), "file")
        box.close(reactivate=self.window)
        self.assertTrue(self.program.process.poll() is None, "the program goes on after the error")

    def test_manual_mode_disables_the_batch_size_and_keeps_its_value(self):
        batch_size = self.program.control(BATCH_SIZE, role="spin button")
        manual = self.program.control(MANUAL, role="radio button")
        automatic = self.program.control(AUTOMATIC, role="radio button")

        self.session.click(self.window, *BATCH_SIZE_AT)
        self.session.wait_until(lambda: batch_size.focused, "the focus in the batch size")
        self.session.key("Up")
        self.wait_text(batch_size, "20")

        self.session.click(self.window, *MANUAL_AT)
        self.session.wait_until(lambda: not batch_size.enabled, "the batch size to be disabled")
        self.assertTrue(manual.checked)
        self.assertFalse(automatic.checked)
        self.assertEqual(batch_size.text(), "20")

        self.session.click(self.window, *AUTOMATIC_AT)
        self.session.wait_until(lambda: batch_size.enabled, "the batch size to be enabled again")
        self.assertTrue(automatic.checked)
        self.assertFalse(manual.checked)
        self.assertEqual(batch_size.text(), "20")


if __name__ == "__main__":
    harness.main()
