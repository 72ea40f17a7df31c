"""Saving the link list through the real file dialog, and using the saved list as a user would."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import harness
from listfile import list_file_bytes
from mainwindow import COPY, LINKS, SAVE, SAVE_DIALOG_TITLE, URL, centre


class SaveTest(harness.ProgramTest):
    window_title = "Vantrel"

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="vantrel-save-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def links(self):
        return [item.name for item in self.program.control(LINKS, role="list").children()]

    def make_links(self, url, name, count):
        """Types the URL and the first file name, presses Copy, and waits for count links more."""
        before = len(self.links())
        self.session.focus_window(self.window)
        self.session.click(self.window, *centre(self.program, URL))
        self.session.key("ctrl+a")
        self.session.type_text(url)
        self.session.key("Tab", "ctrl+a")
        self.session.type_text(name)
        self.session.key("Tab")
        self.session.click(self.window, *centre(self.program, COPY))
        # The batch has ended once Copy is enabled again: until then the window takes no
        # click (the last link may still wait for a reader after it is in the list).
        copy = self.program.control(COPY, role="push button")
        harness.wait_until(lambda: len(self.links()) == before + count and copy.enabled,
                           f"{count} links more", timeout=30)
        return self.links()

    def save_dialog(self):
        """The save dialog's window, if it is open."""
        return self.program.window_titled(SAVE_DIALOG_TITLE)

    def open_save_dialog(self):
        """Opens the dialog and returns its file name field, once that has the focus."""
        self.session.click(self.window, *centre(self.program, SAVE))
        dialog = harness.wait_until(self.save_dialog, "the save dialog")
        self.session.focus_window(dialog)

        def focused_field():
            control = self.program.focused_control()
            return control if control is not None and control.role == "text" else None

        return harness.wait_until(focused_field, "the focus in the file name field")

    def wait_dialog_closed(self):
        harness.wait_until(lambda: self.save_dialog() is None, "the save dialog to close")

    def save_as(self, path):
        file_name = self.open_save_dialog()
        self.session.key("ctrl+a")
        self.session.type_text(path)
        harness.wait_until(lambda: file_name.text() == path, "the path typed in")
        self.session.key("Return")
        self.wait_dialog_closed()

    def overwrite_prompt(self):
        """The question whether to replace the file, over the save dialog."""
        return self.program.message_box(roles=("alert",))

    def test_save_read_back_and_save_again_to_the_offered_path(self):
        path = os.path.join(self.folder, "list.txt")
        links = self.make_links("http://example.com/files", "part007.rar", 10)
        self.assertEqual(links[0], "http://example.com/files/part007.rar")

        self.save_as(path)
        harness.wait_until(lambda: harness.read_bytes(path) == list_file_bytes(links), "the saved list")

        links = self.make_links("http://example.com/more", "a1.zip", 10)
        self.assertEqual(len(links), 20)
        file_name = self.open_save_dialog()
        self.assertEqual(file_name.text(), "list.txt")
        self.session.key("Return")  # whatever the dialog offers
        prompt = self.overwrite_prompt()
        self.assertIn("list.txt", prompt.text())
        prompt.close("alt+y")
        self.wait_dialog_closed()
        harness.wait_until(lambda: harness.read_bytes(path) == list_file_bytes(links),
                           "the longer list in the file chosen first")

        self.open_save_dialog()
        self.session.key("Escape")
        self.wait_dialog_closed()
        self.assertEqual(harness.read_bytes(path), list_file_bytes(links))
        self.assertEqual(os.listdir(self.folder), ["list.txt"])
        self.assertFalse(self.program.has_message_box())

    def test_wget_downloads_every_listed_file(self):
        served = os.path.join(self.folder, "served", "files")
        os.makedirs(served)
        names = [f"part{number:02}.bin" for number in range(1, 11)]
        for index, name in enumerate(names):
            with open(os.path.join(served, name), "wb") as file:
                file.write(os.urandom(1000 + 4099 * index))

        server = self.session.spawn("http", [sys.executable, "-u", "-m", "http.server", "0",
                                             "--bind", "127.0.0.1",
                                             "--directory", os.path.dirname(served)])
        port = harness.wait_until(
            lambda: re.search(r"port (\d+)", self.session.log("http")), "the web server to listen",
        ).group(1)
        self.addCleanup(server.terminate)

        links = self.make_links(f"http://127.0.0.1:{port}/files", names[0], len(names))
        self.assertEqual(links, [f"http://127.0.0.1:{port}/files/{name}" for name in names])
        list_path = os.path.join(self.folder, "links.txt")
        self.save_as(list_path)
        harness.wait_until(lambda: harness.read_bytes(list_path) == list_file_bytes(links), "the saved list")

        downloads = os.path.join(self.folder, "downloads")
        result = subprocess.run(["wget", "--no-proxy", "--no-verbose", "-P", downloads, "-i", list_path],
                                capture_output=True, text=True, timeout=60, env=self.session.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(downloads)), names)
        for name in names:
            with self.subTest(file=name):
                self.assertEqual(harness.read_bytes(os.path.join(downloads, name)),
                                 harness.read_bytes(os.path.join(served, name)))


if __name__ == "__main__":
    harness.main()
