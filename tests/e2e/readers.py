"""The clipboard's readers of the end-to-end tests: real programs that read the X11 clipboard
as they do on people's desktops, each started on a harness.Session's display with the
session's private HOME, ended with the session (or by stop()), and read back from what it
stored, oldest first.

    copyq = readers.CopyQ(session)   # a history that asks as soon as the clipboard changes
    uget = readers.UGet(session)     # returns once uGet is seen polling
    ...
    self.assertEqual(uget.stored(newest=links[-1]), links)

- CopyQ: asks on every change, reads the text and reads it again to check it;
- Diodon: asks on every change for text/plain;charset=utf-8, then (refused) UTF8_STRING,
  then TARGETS, all within a few milliseconds; it keeps its history in Zeitgeist's database;
- ProcessPerChange: a watcher that waits for the change of the clipboard's owner and exits,
  then `xsel` reads the text from a new X client, and the watcher starts again (clipmenu's
  daemon, `while clipnotify; do xsel -ob >> links; done`);
- Keeper: reads every change, then takes the clipboard over with the text it read;
- Klipper, KDE Plasma's history: on X11 asks for the formats on every change, then reads
  the text twice; on Wayland it reads through the compositor's data control;
- the pollers, which look every so often whether or not anything changed: Parcellite
  (every half second: TARGETS, then UTF8_STRING) and UGet (every 2 s:
  text/plain;charset=utf-8).
"""

import ast
import json
import os
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import time
import typing

import harness
from harness import POLL_INTERVAL, HarnessError, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


class CopyQ:
    """A private CopyQ server, a clipboard history, answering on the session's D-Bus."""

    def __init__(self, session):
        self.session = session
        self.name = f"e2e{os.getpid() % 1000000}"[:16]
        self.process = session.spawn("copyq", ["copyq", "-s", self.name])
        wait_until(lambda: self.run("size").strip().isdigit(), "CopyQ to answer", timeout=20)
        self.ready()

    def run(self, *args, timeout=harness.DEFAULT_TIMEOUT):
        return self.session.run("copyq", "-s", self.name, *args, timeout=timeout)

    def ready(self):
        """Waits until CopyQ stores what the clipboard holds, then empties its history.

        CopyQ watches the clipboard only a while after it answers, takes its first change
        slowly (it starts the helpers that store items), and may still be busy with what an
        earlier test left. A change it has stored shows it answers at once again."""
        for attempt in range(20):
            text = f"CopyQ ready {attempt}"
            self.session.set_clipboard(text)
            try:
                wait_until(lambda: self.run("read", "0") == text, "CopyQ to store an item",
                           timeout=1)
                break
            except AssertionError:
                continue
        else:
            raise HarnessError("CopyQ stores nothing from the clipboard")
        self.clear()

    def clear(self):
        self.run("eval", "while (size()) remove(0)")

    def items(self):
        """CopyQ's history, oldest first."""
        count = int(self.run("size").strip())
        return [self.run("read", str(index)) for index in reversed(range(count))]

    def history(self):
        """The same in one call, which competes less with CopyQ's storing of items."""
        return self.run("eval", "--", "var texts = []; for (var i = 0; i < size(); ++i) "
                        "texts.push(str(read(i))); texts.join('\\n')").split("\n")[::-1]

    def stop(self):
        harness._end(self.process)


class CopyQTest(harness.ProgramTest):
    """A test class whose session runs one private CopyQ (self.copyq) for all its tests: a
    clipboard history that makes each link of a batch wait for its read and check."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.copyq = CopyQ(cls.session)
        except BaseException:
            cls.session.close()
            raise


class _StoringReader:
    """A reader that keeps what it reads where the test can read it back (_read())."""

    name = None
    read_interval = POLL_INTERVAL

    def __init__(self, session, argv):
        self.session = session
        self._probes = set()  # texts the set-up put on the clipboard, not the test
        self.process = session.spawn(self.name, argv)

    def _failed_to_start(self):
        print(f"--- output of {self.name} ---\n{self.session.log(self.name)}", file=sys.stderr)
        self.stop()

    def texts(self):
        """What the reader has stored but the set-up's texts, oldest first."""
        return [item for item in self._read() if item not in self._probes]

    def stored(self, newest, timeout=30):
        """What the reader has stored but the set-up's texts, oldest first, once newest is the
        last of it (or what it holds after timeout, for the test's assertion to show)."""
        deadline = time.monotonic() + timeout
        items = []
        while True:
            try:
                items = self.texts()
            except (OSError, ValueError, sqlite3.Error):  # not written yet, or being written
                pass
            if items[-1:] == [newest] or time.monotonic() >= deadline:
                return items
            time.sleep(self.read_interval)

    def _wait_watching(self):
        """Changes the clipboard until the reader has stored a change: one that watches
        misses those made before it started to watch. A reader that does not, is stopped."""
        try:
            self._await_first_change()
        except BaseException:
            self._failed_to_start()
            raise

    def _await_first_change(self):
        for attempt in range(20):
            text = f"{self.name} ready {attempt}"
            self._probes.add(text)
            self.session.set_clipboard(text)
            try:
                wait_until(lambda: self._stored_quietly(text), f"{self.name} to store an item",
                           timeout=1 + attempt / 2)
                return
            except AssertionError:
                if self.process.poll() is not None:
                    raise HarnessError(f"{self.name} ended with {self.process.returncode}")
        raise HarnessError(f"{self.name} stores nothing from the clipboard")

    def _stored_quietly(self, text):
        try:
            return text in self._read()
        except (OSError, ValueError, sqlite3.Error):
            return False

    def stop(self):
        harness._end(self.process)


class Diodon(_StoringReader):
    """Diodon, a clipboard history: on every change of the clipboard's owner it asks for
    text/plain;charset=utf-8, then, refused, UTF8_STRING, then TARGETS, within a few ms.
    It keeps every item as an event in Zeitgeist's database, which the session's D-Bus
    starts for it in the session's HOME."""

    name = "diodon"
    read_interval = 0.1

    def __init__(self, session):
        self.database = os.path.join(session.env["XDG_DATA_HOME"], "zeitgeist", "activity.sqlite")
        super().__init__(session, ["diodon"])
        self._wait_watching()

    def _read(self):
        # Zeitgeist writes ahead to a log; a reader sees what it has committed.
        with sqlite3.connect(f"file:{self.database}?mode=ro", uri=True, timeout=5) as connection:
            rows = connection.execute(
                "SELECT text.value FROM event JOIN text ON event.subj_text = text.id "
                "ORDER BY event.timestamp, event.id").fetchall()
        return [value for (value,) in rows]


class ProcessPerChange(_StoringReader):
    """A reader that starts a new process for every change: clipnotify.py waits for the
    change of the clipboard's owner and exits, `xsel --clipboard --output` reads the text
    from a new X client, and the watcher starts again. It appends each text and a NUL, which
    no link holds, to a file."""

    name = "process-per-change"

    def __init__(self, session):
        self.path = os.path.join(session.workdir, f"{self.name}-{time.monotonic_ns()}")
        open(self.path, "wb").close()
        watcher = f"{sys.executable} {os.path.join(HERE, 'clipnotify.py')}"
        loop = f"while {watcher}; do xsel --clipboard --output >> '{self.path}'; printf '\\0' >> '{self.path}'; done"
        super().__init__(session, ["sh", "-c", loop])
        self._wait_watching()

    def _read(self):
        data = harness.read_bytes(self.path) or b""
        # xsel prints nothing when the clipboard's owner is gone or refuses.
        return [entry.decode(errors="replace") for entry in data.split(b"\0")[:-1] if entry]



class Keeper(_StoringReader):
    """A clipboard history that takes the clipboard over (keeper.py): on every change of the
    owner but its own it reads the text, keeps it, then owns the clipboard with that text
    itself, as clipman does on Wayland. It keeps each text and a NUL in a file."""

    name = "keeper"

    def __init__(self, session):
        self.path = os.path.join(session.workdir, f"{self.name}-{time.monotonic_ns()}")
        open(self.path, "wb").close()
        super().__init__(session, [sys.executable, os.path.join(HERE, "keeper.py"), self.path])
        self._wait_watching()

    def _read(self):
        data = harness.read_bytes(self.path) or b""
        return [entry.decode(errors="replace") for entry in data.split(b"\0")[:-1]]


class Grabber:
    """Not a reader: a program that takes the clipboard every 10 ms with a text of its own
    and reads nothing (grabber.py). Returns once it holds the clipboard."""

    def __init__(self, session):
        self.process = session.spawn("grabber", [sys.executable, os.path.join(HERE, "grabber.py")])
        wait_until(lambda: (session.clipboard(timeout=3) or "").startswith("grabbed "),
                   "the grabber to take the clipboard")

    def stop(self):
        harness._end(self.process)

# -- clipboard readers that poll ------------------------------------------------


def own_clipboard_until_asked(session, target, process, text, timeout=30):
    """Owns the clipboard, holding text, until a reader has asked it for target twice,
    which a polling reader does once it runs and looks again and again; then xclip holds
    the same text, until the next copy.

    A reader started this moment may ask once before it polls. A GTK reader whose
    request goes unanswered waits half a minute before it looks again: so every text
    target is answered (parcellite stopped when its text was refused), and
    the clipboard changes hands without ever being without an owner (uGet stopped when
    the owner left at once after an answer, with a request of the same look on its way)."""
    from Xlib import X, Xatom, display
    from Xlib.protocol import event

    connection = display.Display(session.display)
    try:
        window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                                         event_mask=X.PropertyChangeMask)
        atom = connection.intern_atom
        clipboard, targets, wanted = atom("CLIPBOARD"), atom("TARGETS"), atom(target)
        texts = {wanted, Xatom.STRING, atom("UTF8_STRING"), atom("COMPOUND_TEXT"), atom("TEXT"),
                 atom("text/plain"), atom("text/plain;charset=utf-8")}
        # A claim needs the server's time: a change of our own window's property brings it.
        window.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"vantrel-e2e probe")
        while (ev := connection.next_event()).type != X.PropertyNotify:
            pass
        window.set_selection_owner(clipboard, ev.time)
        connection.flush()
        deadline = time.monotonic() + timeout
        asked = 0
        xclip_started = handed_over = False
        while True:
            # Requests that came before xclip took the clipboard come before the clear.
            while connection.pending_events():
                ev = connection.next_event()
                if ev.type == X.SelectionClear:
                    handed_over = True
                if ev.type != X.SelectionRequest or ev.selection != clipboard:
                    continue
                prop = ev.property or ev.target
                if ev.target == targets:
                    ev.requestor.change_property(prop, Xatom.ATOM, 32, [targets, *texts])
                elif ev.target in texts:
                    ev.requestor.change_property(prop, ev.target, 8, text.encode())
                else:
                    prop = X.NONE
                ev.requestor.send_event(event.SelectionNotify(
                    time=ev.time, requestor=ev.requestor, selection=ev.selection,
                    target=ev.target, property=prop))
                connection.flush()
                asked += ev.target == wanted
            if handed_over:
                return
            if asked >= 2 and not xclip_started:
                xclip_started = True
                # xclip stays in the background to serve the text; it ends with the X server.
                subprocess.run(["xclip", "-i", "-selection", "clipboard"], env=session.env,
                               input=text.encode(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=5, check=True)
            elif process.poll() is not None:
                raise HarnessError(f"{process.args[-1]} ended with {process.returncode}")
            if time.monotonic() >= deadline:
                raise AssertionError(f"timed out after {timeout:g}s waiting for a clipboard "
                                     f"reader to ask for {target} twice (asked {asked})")
            time.sleep(POLL_INTERVAL)
    finally:
        connection.close()


class _PollingReader(_StoringReader):
    """A clipboard reader that asks the clipboard's owner for its text every so often,
    started in the session's private HOME and ended with the test."""

    target = None  # the text target it asks for
    # What the clipboard holds while the reader is awaited: not a link, so uGet adds nothing;
    # parcellite may keep it. (An empty text stopped parcellite's looks for half a minute.)
    probe_text = "no link here"

    def __init__(self, session, argv):
        super().__init__(session, argv)
        self._probes.add(self.probe_text)
        try:
            own_clipboard_until_asked(session, self.target, self.process, self.probe_text)
        except BaseException:
            self._failed_to_start()
            raise


def parcellite_history(data):
    """The texts of a history file parcellite wrote, oldest first.

    The file starts with a 32-byte header, "1.0ParcelliteHistoryFile" padded with zeros.
    Then comes one record per item, newest first, and a zero size after the last. A record
    is its size in bytes (4, counting itself), the item's length (4), its type (2), flags
    (2), 16 reserved bytes and 8 bytes of the item's start, then the whole item; every
    number is little-endian. Raises ValueError on a file cut short (parcellite rewrites the
    whole file on every new item) or not in this format."""
    if not data.startswith(b"1.0ParcelliteHistoryFile"):
        raise ValueError("not a parcellite history file")
    texts = []
    offset = 32
    while True:
        if offset + 4 > len(data):
            raise ValueError("cut short before the end of the history")
        (size,) = struct.unpack_from("<I", data, offset)
        if size == 0:
            break
        if offset + 8 > len(data):
            raise ValueError("cut short in a record")
        (length,) = struct.unpack_from("<I", data, offset + 4)
        end = offset + size
        if size < 8 + length or end > len(data):
            raise ValueError(f"a record of {size} bytes at {offset} for an item of {length}")
        texts.append(data[end - length:end].decode("utf-8"))
        offset = end
    return texts[::-1]


class Parcellite(_PollingReader):
    """parcellite, a clipboard history: about every half second, changed or not, it asks the
    owner for TARGETS, then UTF8_STRING. It rewrites its history file on every new item."""

    name = "parcellite"
    target = "UTF8_STRING"

    def __init__(self, session):
        config = os.path.join(session.env["XDG_CONFIG_HOME"], "parcellite")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "parcelliterc"), "w") as rc:
            rc.write("[rc]\nhistory_limit=100\nsave_history=true\nuse_primary=false\n")
        self.history = os.path.join(session.env["XDG_DATA_HOME"], "parcellite", "history")
        super().__init__(session, ["parcellite", "-n"])  # -n: no tray icon

    def _read(self):
        with open(self.history, "rb") as file:
            return parcellite_history(file.read())


_private_network = None


def _can_have_private_network():
    global _private_network
    if _private_network is None:
        _private_network = subprocess.run(
            ["unshare", "--user", "--map-current-user", "--net", "true"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    return _private_network


class UGet(_PollingReader):
    """uGet, a download manager: every 2 s its clipboard monitor asks the owner for
    text/plain;charset=utf-8 and adds each link whose file type it knows (.rar, .zip, .iso,
    ...) to its list, here without asking and without downloading.

    uGet keeps its list in memory; its menu's "Save all settings" writes it to
    category/0000.json. (uget-gtk has no --quit: it hands the option to the running uGet,
    which refuses it as a link.)"""

    name = "uget"
    target = "text/plain;charset=utf-8"
    read_interval = 0.5

    def __init__(self, session):
        folder = os.path.join(session.env["XDG_CONFIG_HOME"], "uGet")
        os.makedirs(folder, exist_ok=True)
        # uGet takes every setting left out as off, the file types it takes as its default.
        settings = {"UserInterface": {"ExitConfirmation": False, "StartInOfflineMode": True},
                    "Clipboard": {"monitor": True, "quiet": True}}
        with open(os.path.join(folder, "Setting.json"), "w") as file:
            json.dump(settings, file)
        # Each uGet starts with an empty list, not the one an earlier test's uGet saved.
        shutil.rmtree(os.path.join(folder, "category"), ignore_errors=True)
        self.list_path = os.path.join(folder, "category", "0000.json")
        argv = ["uget-gtk"]
        # uGet listens on 127.0.0.1:14777, and a second uget-gtk hands its links to the one
        # that listens there and ends. In a network namespace of its own each test's uGet
        # is alone (and offline); X, D-Bus and AT-SPI are on sockets in the file system.
        if _can_have_private_network():
            argv = ["unshare", "--user", "--map-current-user", "--net", *argv]
        self._save = None
        super().__init__(session, argv)

    def wait_for_window(self, timeout=30):
        """Waits until uGet maps its main window; on a timeout, says what became of uGet."""
        try:
            return wait_until(lambda: self.session.find_windows(pid=self.process.pid),
                              "uGet's window", timeout=timeout)
        except AssertionError as error:
            raise AssertionError(f"{error}\n{self.whereabouts()}") from None

    def whereabouts(self):
        """Whether uGet still runs, in which network namespace, which windows the display
        shows, and what uGet printed."""
        pid = self.process.pid
        if self.process.poll() is None:
            try:
                namespace = os.readlink(f"/proc/{pid}/ns/net")
                ours = os.readlink("/proc/self/ns/net")
                where = (f"in a network namespace of its own ({namespace})" if namespace != ours
                         else f"in the test's own network namespace ({namespace})")
            except OSError as error:
                where = f"in a network namespace not found ({error})"
            state = f"uGet (process {pid}) runs {where}"
        else:
            state = f"uGet (process {pid}) ended with {self.process.returncode}"
        try:
            windows = ", ".join(f"{window} (process {self._window_pid(window)})"
                                for window in self.session.find_windows()) or "none"
        except subprocess.TimeoutExpired:
            windows = "not known: xdotool did not answer"
        return (f"{state}; the display shows the windows {windows}\n"
                f"--- output of uget-gtk ---\n{self.session.log(self.name)}")

    def _window_pid(self, window):
        result = self.session._run(["xdotool", "getwindowpid", str(window)], timeout=5)
        return result.stdout.strip() or "unknown"

    def _save_all(self):
        if self._save is None:
            self._save = self._menu_item("Save all settings")
        self._save.queryAction().doAction(0)

    def _menu_item(self, name):
        # Not through Program: with AT-SPI's cache off, libatspi deadlocks on the events that
        # uGet sends all the time. And only the menus: the download list has many cells.
        desktop = harness._pyatspi(self.session).Registry.getDesktop(0)

        def find():
            if self.process.poll() is not None:
                raise HarnessError(f"uGet ended with {self.process.returncode}")
            for index in range(desktop.childCount):
                app = desktop.getChildAtIndex(index)
                if app is not None and app.get_process_id() == self.process.pid and app.childCount:
                    return app
            return None

        stack = [wait_until(find, "uGet on the AT-SPI bus", timeout=30)]
        while stack:
            node = stack.pop()
            for index in range(node.childCount):
                child = node.getChildAtIndex(index)
                if child is None:
                    continue
                role = child.getRoleName()
                if role == "menu item" and child.name == name:
                    return child
                if role not in ("table", "tree table", "list", "tree"):
                    stack.append(child)
        raise HarnessError(f"uGet has no menu item {name!r}")

    def _read(self):
        # The save runs after the action returns: this may read the file an earlier save
        # wrote, which stored() reads again.
        self._save_all()
        with open(self.list_path) as file:
            downloads = json.load(file)["children"]
        return [download["info"]["common"]["uri"] for download in downloads]

    def stop(self):
        harness._end(self.process, grace=0)  # uGet takes no notice of SIGTERM


class Klipper:
    """Klipper, KDE Plasma's clipboard history, on the session's X display or, with
    wayland=True, on its Wayland display (where it reads through the compositor's data
    control), in the session's private HOME; its history is read over the session's D-Bus."""

    def __init__(self, session, wayland=False):
        self.session = session
        self.wayland = wayland
        with open(os.path.join(session.env["XDG_CONFIG_HOME"], "klipperrc"), "w") as rc:
            # Room for a batch (20 items by default); no actions offered for a copied URL.
            rc.write("[General]\nMaxClipItems=200\nURLGrabberEnabled=false\n")
        env = dict(session.env, QT_QPA_PLATFORM="wayland" if wayland else "xcb")
        if wayland:
            env.pop("DISPLAY", None)
        self.process = session.spawn("klipper", ["klipper"], env=env)
        try:
            wait_until(lambda: self._call("getClipboardHistoryMenu") is not None,
                       "Klipper to answer on D-Bus", timeout=30)
            self._wait_watching()
        except BaseException:
            print(f"--- output of klipper ---\n{session.log('klipper')}", file=sys.stderr)
            self.stop()
            raise

    def _call(self, method):
        result = self.session._run(["gdbus", "call", "--session", "--dest", "org.kde.klipper",
                                    "--object-path", "/klipper", "--method",
                                    f"org.kde.klipper.klipper.{method}"])
        if self.process.poll() is not None:
            raise HarnessError(f"Klipper ended with {self.process.returncode}")
        return result.stdout if result.returncode == 0 else None

    def _copy(self, text):
        if self.wayland:
            # wl-copy serves the text until the clipboard is taken from it.
            self.session.spawn("wl-copy", ["wl-copy", "--foreground", "--", text])
        else:
            self.session.set_clipboard(text)

    def _wait_watching(self):
        for attempt in range(20):
            text = f"klipper ready {attempt}"
            self._copy(text)
            try:
                wait_until(lambda: text in self.history(), "Klipper to keep a text",
                           timeout=1 + attempt / 2)
                break
            except AssertionError:
                continue
        else:
            raise HarnessError("Klipper keeps nothing from the clipboard")
        self.clear()

    def history(self):
        """The texts Klipper keeps, oldest first."""
        reply = self._call("getClipboardHistoryMenu")
        if reply is None or reply.startswith("(@as []"):
            return []
        return ast.literal_eval(reply)[0][::-1]

    def clear(self):
        self._call("clearClipboardHistory")

    def stop(self):
        harness._end(self.process)


# -- on Wayland ------------------------------------------------------------------

class Watcher:
    """`wl-paste --watch` keeping every change of the clipboard in a file of its own, as a
    clipboard history does; with a pause (s) it takes that long over each change."""

    def __init__(self, session, name, pause=None):
        self.session = session
        self.path = os.path.join(session.workdir, name)
        # An entry of its own shows it is watching (wait_ready); wl-copy ends once the clipboard
        # is taken from it. It is on the clipboard before the watcher starts, whose first read
        # is of the clipboard it finds: on KWin with XWayland that may be the bridge's offer of
        # an X11 program's text after the program has gone, a read of which never ends, and
        # wl-paste takes no change before its command for the last one has ended.
        self.marker = f"{name} ready"
        self.processes = [session.spawn("wl-copy", ["wl-copy", "--foreground", "--", self.marker])]
        harness.wait_until(lambda: session.wayland_clipboard(timeout=2) == self.marker,
                           f"{self.marker!r} on the clipboard", timeout=20)
        # wl-paste hands each change to the command on its stdin, as it is (no newline added),
        # and runs the next command only after this one ended: a NUL ends each entry.
        with open(self.path, "ab") as history:  # appends: clear() may cut it
            self.processes.append(session.spawn(name, ["wl-paste", "--watch", "sh", "-c", 'cat; printf "\\0"' + (
                f"; sleep {pause}" if pause else "")], stdout=history))

    def wait_ready(self):
        harness.wait_until(lambda: self.marker in self.history(), f"{self.marker!r} to be kept", timeout=20)
        self.clear()

    def history(self):
        """The texts kept, oldest first (complete entries only)."""
        data = harness.read_bytes(self.path) or b""
        return [entry.decode(errors="replace") for entry in data.split(b"\0")[:-1]]

    def clear(self):
        os.truncate(self.path, 0)  # wl-paste's command appends: it goes on at the start


class ClipmanProcess(typing.NamedTuple):
    """One of clipman's processes, as /proc tells of it."""

    pid: int
    name: str
    parent: int
    state: str
    age: float  # seconds


class Clipman:
    """clipman, a Wayland clipboard history, in its documented setup and with its default
    options; its history is a JSON list of texts, oldest first.

    `wl-paste --watch` handles a change that comes while it asks for the text of the one
    before inside that request: the `clipman store` it starts for the new change, and the
    `wl-copy` that store leaves serving its copy, inherit the pipe of the change before. The
    store of that one then waits for the end of its text until the copy loses the clipboard,
    and wl-paste reads no change meanwhile; once the clipboard changes, it stores the old text
    anew and takes the clipboard over with it, before it has read the change that released
    it."""

    def __init__(self, session):
        self.session = session
        # A file of its own: an earlier test's links in it would only move within it.
        self.path = os.path.join(session.workdir, f"clipman-{time.monotonic_ns()}.json")
        self._kept_before = 0
        self.processes = []
        self._start()

    def _start(self):
        self.watch = self.session.spawn("clipman", [
            "wl-paste", "-t", "text", "--watch", "clipman", "store", f"--histpath={self.path}",
            "--max-items=100000"])
        self.processes.append(self.watch)

    def _restart(self):
        """Ends clipman and every store and copy of its, and starts it anew on an empty
        clipboard: a store left waiting hands its wait on to the next one, change after change."""
        for process in self.running():
            try:
                os.kill(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        harness._end(self.watch)
        self.clear()
        self._start()

    def wait_ready(self, attempts=10):
        # clipman puts each text back on the clipboard itself, which ends our wl-copy: only
        # then is the clipboard quiet. It stores no text twice in a row, so that copy adds
        # nothing to its history. Its copy of a text that was on the clipboard at its start
        # may come after our text and take the clipboard before clipman read ours: then
        # another text is tried. A store of an earlier text still waiting for clipman's copy to
        # lose the clipboard would put that text back over the first link: the next text ends
        # that wait, and halfway clipman starts anew.
        for attempt in range(attempts):
            if attempt == attempts // 2:
                self._restart()
            text = f"clipman ready {attempt}"
            marker = self.session.spawn("wl-copy", ["wl-copy", "--foreground", "--", text])
            self.processes.append(marker)
            try:
                harness.wait_until(lambda: text in self.history() and marker.poll() is not None
                                   and self.idle(), "clipman to keep a text, take the clipboard "
                                   "over and wait for the next change", timeout=5)
                break
            except AssertionError:  # wait_until's time-out
                harness._end(marker)
        else:
            # It keeps what it reads, only never settles: the test goes on, and its first link
            # may be lost to clipman (a failure will say so).
            if not any(kept.startswith("clipman ready") for kept in self.history()):
                raise harness.HarnessError(
                    f"clipman keeps nothing from the clipboard:\n{self.describe()}")
            print(f"clipman keeps the clipboard's texts but never waits idle for the next "
                  f"one:\n{self.describe()}", file=sys.stderr)
        self.clear()

    def idle(self):
        """Whether its wl-paste waits for the next change: it handles none (it holds no pipe
        of one) and runs no `clipman store`."""
        if self.watch.poll() is not None:
            return False
        return not _pipes(self.watch.pid) and not any(
            process.parent == self.watch.pid for process in self.running())

    def stuck(self):
        """Whether a `clipman store` waits for the end of its text on a pipe that another of
        clipman's processes (a `wl-copy` serving its copy) holds open too: it waits until that
        copy loses the clipboard, which may never come."""
        if self.watch.poll() is not None:
            return False
        return any(self._input_holders(self.running()).values())

    def _input_holders(self, processes):
        """{each `clipman store` among the processes: the others that hold its input open}."""
        pipes = {process.pid: _pipes(process.pid) for process in processes}
        return {
            store: [other for other in processes
                    if other.pid not in (store.pid, self.watch.pid)
                    and pipes[store.pid].get("0") in pipes[other.pid].values()]
            for store in processes if store.parent == self.watch.pid and pipes[store.pid].get("0")}

    def running(self):
        """clipman's processes: its wl-paste, the `clipman store` it runs and the `wl-copy`
        each leaves serving its copy, all in the session wl-paste leads."""
        with open("/proc/uptime") as uptime:
            now = float(uptime.read().split()[0])
        ticks = os.sysconf("SC_CLK_TCK")
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as file:
                    stat = file.read()
            except (OSError, ValueError):  # not a process, or one that just ended
                continue
            # After the name, which may hold anything: state, parent, group, session, ...
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[3]) == self.watch.pid:
                name = stat[stat.index("(") + 1:stat.rindex(")")]
                found.append(ClipmanProcess(int(entry), name, int(fields[1]), fields[0],
                                            now - int(fields[19]) / ticks))
        return found

    def describe(self):
        """What clipman is doing, for a failure's report: its processes, what a store waits
        for and who holds its input open, and its whole history file."""
        status = self.watch.poll()
        lines = [f"clipman's wl-paste (pid {self.watch.pid}): "
                 + ("runs" if status is None else f"ended with status {status}")]
        processes = self.running() if status is None else []
        holders_of = self._input_holders(processes)
        if status is None and _pipes(self.watch.pid):
            lines.append("  it is handling a change (it holds the pipe of one)")
        for process in processes:
            if process.pid == self.watch.pid:
                continue
            line = (f"  {process.name} (pid {process.pid}), {process.age:.1f} s old, "
                    f"state {process.state}")
            if process.parent == self.watch.pid:
                wchan = harness.read_bytes(f"/proc/{process.pid}/wchan") or b"?"
                holders = [f"{other.name} (pid {other.pid})" for other in holders_of.get(process, [])]
                line += f", a store waiting in {wchan.decode()}" + (
                    f", whose input is also held open by {', '.join(holders)}" if holders else "")
            lines.append(line)
        data = harness.read_bytes(self.path)
        try:
            texts = json.loads(data) if data is not None else None
        except ValueError:
            lines.append(f"its history {self.path} is no JSON: {data[:500]!r}")
        else:
            if texts is None:
                lines.append(f"its history {self.path} does not exist")
            else:
                lines.append(f"its history, {len(texts)} texts (the test's from number "
                             f"{self._kept_before + 1}):")
                lines += [f"  {number} {text!r}" for number, text in enumerate(texts, 1)]
        return "\n".join(lines)

    def history(self):
        try:
            with open(self.path, encoding="utf-8") as file:
                return json.load(file)[self._kept_before:]
        except (OSError, ValueError):  # none yet, or being written
            return []

    def clear(self):
        # Its store runs anew for each change and reads the file each time: removing the file
        # would make it store its own copy of the last text again.
        self._kept_before += len(self.history())


def _pipes(pid):
    """The pipes a process holds open: {descriptor: the pipe's name}; none once it ended."""
    found = {}
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return found
    for descriptor in descriptors:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{descriptor}")
        except OSError:
            continue
        if target.startswith("pipe:"):
            found[descriptor] = target
    return found
