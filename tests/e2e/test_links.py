"""Links made in the real window and read back from the real clipboard (xclip), with no
clipboard reader running."""

import warnings

import harness
from mainwindow import BATCH_SIZE, CLIPBOARD, COPY, FILE_NAME, LINKS, MANUAL, NEXT_NAME, URL, centre


class LinksTest(harness.ProgramTest):
    window_title = "Vantrel"

    def field(self, name):
        return self.program.control(name, role="text")

    def links(self):
        return [item.name for item in self.program.control(LINKS, role="list").children()]

    def fill(self, url, name):
        """Enters the URL and the file name as a person would, leaving each with Tab."""
        for field, text in ((URL, url), (FILE_NAME, name)):
            control = self.field(field)
            harness.wait_until(lambda: control.focused, f"the focus in {field}")
            if text.isascii():
                self.session.type_text(text)
            else:
                self.session.paste_text(text)
            self.session.key("Tab")

    def copy(self, count):
        copy = self.program.control(COPY, role="push button")
        lines = self.program.control(LINKS, role="list")
        self.session.click(self.window, *centre(self.program, COPY))
        # Counted, not read: a look asks AT-SPI one number rather than up to 1000 lines.
        harness.wait_until(lambda: lines._fresh().childCount == count and copy.enabled,
                           f"{count} links made", timeout=60)

    def set_batch_size(self, size):
        self.session.click(self.window, *centre(self.program, BATCH_SIZE))
        self.session.key("ctrl+a")
        self.session.type_text(str(size))

    def test_a_batch_of_three(self):
        self.fill("http://example.com/files", "part007.rar")
        self.assertEqual(self.field(NEXT_NAME).text(), "part008.rar")
        self.set_batch_size(3)
        self.copy(3)

        url = "http://example.com/files/"
        self.assertEqual(self.links(), [url + "part007.rar", url + "part008.rar", url + "part009.rar"])
        self.assertEqual(self.field(CLIPBOARD).text(), url + "part009.rar")
        self.assertEqual(self.session.clipboard(), url + "part009.rar")
        self.assertEqual(self.field(FILE_NAME).text(), "part010.rar")
        self.assertEqual(self.field(NEXT_NAME).text(), "part011.rar")

    def test_a_long_batch_leaves_its_last_link_on_the_clipboard(self):
        self.fill("http://h/d", "f0001.bin")
        self.set_batch_size(500)
        self.copy(500)
        self.assertEqual(self.session.clipboard(), "http://h/d/f0500.bin")
        self.copy(1000)  # and the next press goes on from there
        self.assertEqual(self.session.clipboard(), "http://h/d/f1000.bin")

    def test_manual_mode_makes_one_link_as_typed(self):
        self.fill("http://сайт.рф/мои файлы", "Глава 01.txt")
        self.session.click(self.window, *centre(self.program, MANUAL))
        self.copy(1)

        link = "http://сайт.рф/мои файлы/Глава 01.txt"
        self.assertEqual(self.links(), [link])
        self.assertEqual(self.session.clipboard(), link)
        self.assertEqual(self.field(FILE_NAME).text(), "Глава 02.txt")

    def test_a_press_that_leaves_the_focus_in_the_name_field_sees_the_name(self):
        # A screen reader presses the controls without moving the focus: the name field's
        # exit still comes before Copy makes the link.
        self.fill("http://example.com/files", "part0001.rar")
        self.session.key("shift+Tab")  # back to the name, to type it anew
        harness.wait_until(lambda: self.field(FILE_NAME).focused, "the focus in the name")
        self.session.key("ctrl+a")
        self.session.type_text("part0100.rar")
        for name, role in ((MANUAL, "radio button"), (COPY, "push button")):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                self.assertTrue(self.program.control(name, role=role).node.queryAction().doAction(0))
        harness.wait_until(lambda: self.links() == ["http://example.com/files/part0100.rar"],
                           "the link")
        harness.wait_until(lambda: self.field(FILE_NAME).text() == "part0101.rar",
                           "the next name in the name field")

    def test_a_focus_move_while_another_window_is_active_runs_the_name_fields_exit(self):
        # A screen reader may move the focus while another window is active: the window gets
        # no focus-out then, and the name field's exit still works out the next name.
        self.fill("http://example.com/files", "part0001.rar")
        name, url = self.field(FILE_NAME), self.field(URL)
        harness.focus(name)
        self.session.spawn("xmessage", ["xmessage", "another window"])
        other = harness.wait_until(lambda: self.session.find_windows(name="xmessage"), "another window")
        self.session.focus_window(other[0])
        frame = harness.Control(self.program.app.getChildAtIndex(0))
        harness.wait_until(lambda: not frame._has("STATE_ACTIVE"), "the window to be inactive")

        harness.set_text(name, "part0100.rar")
        # The control of an inactive window that has the window's focus is not "focused".
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            self.assertTrue(url.node.queryComponent().grabFocus())
        harness.wait_until(lambda: self.field(NEXT_NAME).text() == "part0101.rar", "the next name")
        self.assertFalse(self.program.has_message_box())


harness.main()
