"""A random session: clicks, keys, pasted text, batches and saves, for a minute.

Afterwards the program still runs, the link list only ever grew at its end, and saving it
writes exactly the lines it holds. Every run prints its seed; set VANTREL_RANDOM_SEED to
repeat a run, and VANTREL_RANDOM_SECONDS to make it longer or shorter (60 by default).
"""

import os
import random
import shutil
import string
import tempfile
import time

import harness
from listfile import list_file_bytes
from mainwindow import (AUTOMATIC, BATCH_SIZE, CLIPBOARD, COPY, FILE_NAME, GROUP, LINKS, MANUAL,
                        NEXT_NAME, SAVE, SAVE_DIALOG_TITLE, URL, rect)

# The window's controls by the names the actions use: their accessible names. The batch
# size's arrows are no accessible controls of their own: they are the right end of it.
CONTROLS = {
    "url": URL,
    "file name": FILE_NAME,
    "next name": NEXT_NAME,
    "automatic": AUTOMATIC,
    "manual": MANUAL,
    "batch size": BATCH_SIZE,
    "group box": GROUP,
    "copy": COPY,
    "save": SAVE,
    "list": LINKS,
    "clipboard contents": CLIPBOARD,
}
ARROW_WIDTH = 9
FIELDS = ("url", "file name", "next name", "batch size", "clipboard contents")
KEYS = ("Tab", "shift+Tab", "Return", "Escape", "Up", "Down", "Left", "Right", "Home", "End",
        "Page_Up", "Page_Down", "BackSpace", "Delete", "space", "ctrl+a", "ctrl+c", "ctrl+v",
        "ctrl+l", "ctrl+z", "shift+Right", "shift+Home")
# Windows-1251 holds every character the session types, so every list can be saved.
CYRILLIC = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ№"
ASCII = string.ascii_letters + string.digits + " ./:-_?&=%~"

DURATION = float(os.environ.get("VANTREL_RANDOM_SECONDS", "60"))
SEED = int(os.environ.get("VANTREL_RANDOM_SEED") or random.SystemRandom().randrange(2**32))


class RandomSessionTest(harness.ProgramTest):
    window_title = "Vantrel"
    window_manager = True

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="vantrel-random-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.random = random.Random(SEED)
        # Boxes come and go with the program's timing; answering them draws from a
        # separate generator, so that the actions stay the same for a seed.
        self.answers = random.Random(SEED + 1)
        self.list = self.program.control(LINKS, role="list")
        self.copy = self.program.control(COPY, role="push button")
        self.save = self.program.control(SAVE, role="push button")
        self.rects = self.control_rects()
        self.snapshot = []
        self.pointer = None
        self.files = {}  # path -> the bytes the last confirmed save wrote there

    # -- reading the window ----------------------------------------------------

    def control_rects(self):
        """Client-area rectangles (x, y, width, height) of what the session clicks."""
        rects = {name: rect(self.program, control) for name, control in CONTROLS.items()}
        x, y, width, height = rects["batch size"]
        arrows = x + width - ARROW_WIDTH - 2
        rects["batch size up"] = (arrows, y + 2, ARROW_WIDTH, height // 2 - 3)
        rects["batch size down"] = (arrows, y + height // 2 + 1, ARROW_WIDTH, height // 2 - 3)
        window = self.session.run("xdotool", "getwindowgeometry", "--shell", str(self.window))
        size = dict(line.split("=") for line in window.split())
        rects["window"] = (0, 0, int(size["WIDTH"]), int(size["HEIGHT"]))
        return rects

    def links(self):
        return [item.name for item in self.list.children()]

    def take_snapshot(self, when):
        links = self.links()
        self.assertEqual(links[:len(self.snapshot)], self.snapshot,
                         f"the list lost or changed a line ({when})")
        self.snapshot = links

    def other_windows(self):
        """The program's windows besides the main one: boxes, the save dialog, menus."""
        return [window for window in self.session.find_windows(pid=self.program.pid)
                if window != self.window]

    def save_dialog(self):
        return self.program.window_titled(SAVE_DIALOG_TITLE)

    # -- acting --------------------------------------------------------------

    def log(self, action):
        print(f"  {time.monotonic() - self.started:6.2f}s {action}", flush=True)

    def click(self, control, button=1):
        x, y, width, height = self.rects[control]
        at = (x + self.random.randrange(2, width - 1), y + self.random.randrange(2, height - 1))
        self.log(f"click {control} at {at}" + (f" with button {button}" if button != 1 else ""))
        if at == self.pointer:  # a synced move to where the pointer is would never end
            self.session.run("xdotool", "mousemove", "0", "0")
        self.pointer = at
        self.session.click(self.window, *at, button=button)

    def random_text(self):
        alphabet = self.random.choice((ASCII, CYRILLIC, ASCII + CYRILLIC))
        return "".join(self.random.choice(alphabet) for _ in range(self.random.randrange(1, 16)))

    def random_file_name(self):
        stem = self.random.choice(("part", "Глава ", "x.7z.", "file.part", "", "a1b"))
        number = str(self.random.randrange(0, 10 ** self.random.randrange(1, 12))).zfill(
            self.random.randrange(1, 6))
        extension = self.random.choice((".rar", ".txt", ".tar.gz", "", ".", ".r01"))
        return stem + number + extension

    def enter(self, text):
        """Types ASCII text; pastes anything else, as a user of another keyboard layout would."""
        self.log(f"enter {text!r}")
        if text.isascii() and self.random.random() < 0.5:
            self.session.type_text(text)
        else:
            self.session.paste_text(text)

    def fill(self, field, text):
        self.click(field)
        self.session.key("ctrl+a")
        self.enter(text)

    def start_batch(self):
        if self.random.random() < 0.3:
            self.fill("url", self.random.choice(("http://example.com/files", "ftp://хост/", "/", " ",
                                                 self.random_text())))
        if self.random.random() < 0.5:
            self.fill("file name", self.random_file_name())
        if self.random.random() < 0.7:
            self.click("automatic")
            self.fill("batch size", str(self.random.choice((1, 2, 3, 5, 10, 20, 40))))
        else:
            self.click(self.random.choice(("automatic", "manual")))
        self.click("copy")

    def open_save_dialog(self):
        """Clicks the save button; returns the dialog, or None when a box came instead."""
        self.click("save")
        if not self.save.enabled:
            return None
        window = harness.wait_until(self.other_windows, "the save dialog or a box")[0]
        if window != self.save_dialog():
            return None  # leaving the file name field opened a box before the click
        self.session.focus_window(window)
        return window

    def file_name_field(self):
        """The save dialog's file name field, once it has the focus."""
        for index in range(self.program.app.childCount):
            top = self.program.app.getChildAtIndex(index)
            if top is not None and top.name.startswith(SAVE_DIALOG_TITLE):
                fields = self.program.controls(role="text", root=top)
                return next((field for field in fields if field.focused), None)
        return None

    def save_as(self, path):
        field = harness.wait_until(self.file_name_field, "the focus in the file name field")
        self.session.key("ctrl+a")
        self.session.type_text(path)
        harness.wait_until(lambda: field.text() == path, "the path typed in")
        self.session.key("Return")

    def use_save_dialog(self):
        dialog = self.open_save_dialog()
        if dialog is None:
            return
        # The list cannot change while the dialog is open: what a save writes is this.
        self.take_snapshot("with the save dialog open")
        if self.random.random() < 0.3:
            self.log("cancel the save dialog")
            self.session.key("Escape")
        else:
            path = os.path.join(self.folder, f"list{self.random.randrange(3)}.txt")
            self.log(f"save to {path}")
            existed = os.path.exists(path)
            self.save_as(path)
            if existed:
                self.answer_overwrite_prompt(dialog, path)
            else:
                self.files[path] = list_file_bytes(self.snapshot)
        harness.wait_until(lambda: self.save_dialog() is None, "the save dialog to close")
        for path, expected in self.files.items():
            harness.wait_until(lambda: harness.read_bytes(path) == expected, f"the list saved in {path}")

    def answer_overwrite_prompt(self, dialog, path):
        def prompt():
            return [window for window in self.other_windows() if window != dialog]

        box = harness.wait_until(prompt, "the question whether to replace the file")[0]
        self.session.focus_window(box)
        if self.random.random() < 0.5:
            self.log("replace the file")
            self.session.key("alt+y")
            self.files[path] = list_file_bytes(self.snapshot)
        else:
            self.log("keep the file")
            self.session.key(self.random.choice(("alt+n", "Escape")))
            harness.wait_until(lambda: not prompt(), "the question to close")
            self.session.focus_window(dialog)
            self.session.key("Escape")

    def act(self):
        action = self.random.choices(
            ("click", "right click", "key", "type", "paste", "batch", "save"),
            weights=(30, 3, 30, 8, 8, 12, 5))[0]
        if action == "click":
            self.click(self.random.choice(tuple(self.rects)))
        elif action == "right click":
            self.click(self.random.choice(("list", "url", "file name")), button=3)
        elif action == "key":
            keys = [self.random.choice(KEYS) for _ in range(self.random.randrange(1, 4))]
            self.log(f"keys {' '.join(keys)}")
            self.session.key(*keys)
        elif action == "type":
            self.click(self.random.choice(FIELDS))
            self.enter("".join(self.random.choice(ASCII) for _ in range(self.random.randrange(1, 12))))
        elif action == "paste":
            self.click(self.random.choice(FIELDS))
            self.enter(self.random_text())
        elif action == "batch":
            self.start_batch()
        else:
            self.use_save_dialog()

    def settle(self):
        """Answers boxes, closes menus and the save dialog, and waits for a running batch."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.assertIsNone(self.program.process.poll(), "the program exited")
            others = self.other_windows()
            if others:
                # Boxes first: the save dialog takes no keys while its question is open.
                dialogs = [w for w in others if w == self.save_dialog()]
                boxes = [w for w in others if w not in dialogs]
                window = (boxes or dialogs)[-1]
                key = self.answers.choice(("Return", "Escape", "space")) if boxes else "Escape"
                try:
                    self.session.focus_window(window)
                except harness.HarnessError:
                    pass  # a menu takes no focus; it has the keyboard anyway
                self.session.key(key)
                try:
                    harness.wait_until(lambda: window not in self.other_windows(),
                                       f"window {window} to close", timeout=3)
                except AssertionError:
                    pass  # try again, perhaps with another key
            elif not self.copy.enabled:
                time.sleep(harness.POLL_INTERVAL)  # a batch runs
            else:
                return
        self.fail(f"the window did not settle within a minute: {self.other_windows()} still open")

    # -- the session -----------------------------------------------------------

    def test_random_session(self):
        print(f"\nrandom session: seed {SEED} (VANTREL_RANDOM_SEED={SEED} repeats it)", flush=True)
        self.started = time.monotonic()
        actions = 0
        while time.monotonic() - self.started < DURATION:
            self.act()
            self.settle()
            actions += 1
            if actions % 10 == 0:
                self.take_snapshot(f"after {actions} actions")
        print(f"random session: {actions} actions, {len(self.snapshot)} links", flush=True)

        if not self.save.enabled:  # no link was made: make some to save
            self.fill("url", "http://example.com")
            self.fill("file name", "part1.rar")
            self.click("manual")
            self.click("copy")
            self.settle()
        path = os.path.join(self.folder, "final.txt")
        dialog = self.open_save_dialog()
        while dialog is None:
            self.settle()
            dialog = self.open_save_dialog()
        self.take_snapshot("at the end")
        self.save_as(path)
        harness.wait_until(lambda: self.save_dialog() is None, "the save dialog to close")
        self.assertTrue(self.snapshot)
        harness.wait_until(lambda: harness.read_bytes(path) == list_file_bytes(self.snapshot),
                           "the whole list in the file")
        self.assertEqual(self.other_windows(), [])

        # Closing the window ends the program cleanly (a sanitizer build checks for leaks here).
        self.session.focus_window(self.window)
        self.session.key("alt+F4")
        harness.wait_until(lambda: self.program.process.poll() is not None, "the program to exit")
        self.assertEqual(self.program.process.returncode, 0, self.program.output())


if __name__ == "__main__":
    harness.main()
