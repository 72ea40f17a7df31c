"""Everything a person does in the window, done from the keyboard alone."""

import os
import shutil
import tempfile

import harness
from listfile import list_file_bytes
from mainwindow import AUTOMATIC, BATCH_SIZE, COPY, FILE_NAME, LINKS, NEXT_NAME, SAVE, SAVE_DIALOG_TITLE, URL


class KeyboardTest(harness.ProgramTest):
    """Everything done without the mouse, under a window manager as on a desktop."""

    window_title = "Vantrel"
    window_manager = True

    def press_until_focused(self, key, name, role):
        control = self.program.control(name, role=role)
        self.session.key(key)
        harness.wait_until(lambda: control.focused, f"{key} to reach {name}")

    def test_links_made_copied_and_saved_from_the_keyboard(self):
        url = self.program.control(URL, role="text")
        harness.wait_until(lambda: url.focused, "the focus in the URL field")
        self.session.type_text("http://h/d")
        self.press_until_focused("Tab", FILE_NAME, "text")
        self.session.type_text("a01.zip")
        self.press_until_focused("Tab", NEXT_NAME, "text")
        self.press_until_focused("Tab", AUTOMATIC, "radio button")
        self.press_until_focused("Tab", BATCH_SIZE, "spin button")
        self.session.key("ctrl+a")
        self.session.type_text("3")
        self.press_until_focused("Tab", COPY, "push button")
        self.session.key("space")
        links = ["http://h/d/a01.zip", "http://h/d/a02.zip", "http://h/d/a03.zip"]
        harness.wait_until(lambda: [item.name for item in self.program.control(
            LINKS, role="list").children()] == links, "three links")

        # The list is out of the Tab order, but Ctrl+L reaches it.
        self.press_until_focused("ctrl+l", LINKS, "list")
        self.session.key("ctrl+a", "ctrl+c")
        harness.wait_until(lambda: self.session.clipboard() == "\n".join(links),
                           "the three links on the clipboard, one a line")

        folder = tempfile.mkdtemp(prefix="vantrel-keys-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        path = os.path.join(folder, "links.txt")
        self.press_until_focused("Tab", SAVE, "push button")
        self.session.key("space")
        self.program.wait_window(SAVE_DIALOG_TITLE)
        harness.wait_until(
            lambda: any(field.focused for field in self.program.controls(role="text")),
            "the focus in the dialog's file name field")
        self.session.key("ctrl+a")
        self.session.type_text(path)
        self.session.key("Return")
        harness.wait_until(lambda: harness.read_bytes(path) == list_file_bytes(links),
                           "the list saved")
        save = self.program.control(SAVE, role="push button")
        harness.wait_until(lambda: save.focused, "the focus back on the save button")


harness.main()
