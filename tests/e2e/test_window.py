"""The main window as a person and a screen reader meet it on a real X server: the
accessibility tree, the focus moved by real keys, and the boxes. What the handlers compute
is covered by the widget tests (tests/tst_window.cpp)."""

import harness
from mainwindow import (AUTOMATIC, BATCH_SIZE, CLIPBOARD, DOWNLOAD_MANAGER, FILE_NAME, MANUAL,
                        NEXT_NAME, URL, labelled)


class MainWindowTest(harness.ProgramTest):
    window_title = "Vantrel"

    def field(self, name):
        return self.program.control(name, role="text")

    def wait_text(self, control, text):
        harness.wait_until(lambda: control.text() == text, f"{control!r} to read {text!r}")

    def enter_file_name(self, name):
        """Puts the focus in the file name field and replaces its text by name."""
        file_name = self.field(FILE_NAME)
        self.session.focus_window(self.window)
        self.session.key("Tab")  # from the URL field, which has the focus
        harness.wait_until(lambda: file_name.focused, "the file name field to take the focus")
        self.session.key("ctrl+a")
        self.session.type_text(name)
        self.wait_text(file_name, name)

    def test_every_control_is_announced_with_its_label_and_state(self):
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
        # A drop-down is named by its entry; a screen reader says its label first.
        self.assertEqual(labelled(self.program, DOWNLOAD_MANAGER, "combo box").name, "нет")

        url = self.field(URL)
        harness.wait_until(lambda: url.focused, "the focus in the URL field")

    def test_tab_leaves_each_field_through_its_exit_handler(self):
        url = self.field(URL)
        harness.wait_until(lambda: url.focused, "the focus in the URL field")
        self.session.type_text("abc")
        self.session.key("Tab")
        self.wait_text(url, "abc/")
        file_name = self.field(FILE_NAME)
        harness.wait_until(lambda: file_name.focused, "the focus in the file name field")

        self.session.type_text("part007.rar")
        self.session.key("Tab")
        self.wait_text(self.field(NEXT_NAME), "part008.rar")
        self.assertFalse(self.program.has_message_box())

    def test_a_name_without_extension_is_refused_with_a_message(self):
        self.enter_file_name("part007.rar")
        self.session.key("Tab")
        next_name = self.field(NEXT_NAME)
        self.wait_text(next_name, "part008.rar")

        self.session.key("shift+Tab")
        harness.wait_until(lambda: self.field(FILE_NAME).focused, "the focus back in the file name field")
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


if __name__ == "__main__":
    harness.main()
