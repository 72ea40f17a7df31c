"""End-to-end tests in a Wayland session: a headless compositor (sway, mutter or KWin), with
XWayland or without an X server, driven through AT-SPI.

WaylandSession is a harness.Session whose display is the compositor's XWayland (sway's by
default; start_compositor starts any of COMPOSITORS): the program gets both
WAYLAND_DISPLAY and DISPLAY and no QT_QPA_PLATFORM, as on a Wayland desktop, and has to
choose XWayland itself. Optionally `wl-paste --watch` keeps every change of the Wayland
clipboard, as a clipboard history does. Nothing drives X windows there (xdotool's input
does not reach them), so tests set fields, move the focus and press buttons through AT-SPI.

    class Test(wayland.WaylandTest):
        def test_copy(self):
            self.start_history()
            ...
            press(self.program.control(COPY, role="push button"))
            harness.wait_until(lambda: self.session.history() == [...], "the history")

    if __name__ == "__main__":
        wayland.main()   # as root, runs the script again as an ordinary user

sway refuses to run as root, and the D-Bus and AT-SPI buses and the XWayland a compositor
starts take only their own user. So when started as root (as CI does), main() runs the
script again as the user nobody through setpriv, in a private home it made for that run and
removes after.
"""

import contextlib
import glob
import json
import os
import re
import pwd
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import typing
import warnings

import harness
import readers
from mainwindow import (AUTOMATIC, BATCH_SIZE, CLIPBOARD, COPY, FILE_NAME, LINKS, MANUAL,
                        NEXT_NAME, URL)

# The ordinary user the tests run as when started as root: every Debian system has it, and
# nothing of it (no home, no login) is needed besides its ids.
USER = "nobody"

# Set for the user's run: the process id of the root process waiting for it.
_PARENT_VARIABLE = "VANTREL_E2E_ROOT_PARENT"

class Compositor(typing.NamedTuple):
    """What differs between the compositors the tests run, each headless. Those that
    announce start a program of ours once their clients can connect, which writes down the
    sockets they were given (sway finds a free Wayland socket itself, KWin's XWayland display
    is known only then); the others are up once the Wayland socket we named is there."""

    argv: typing.Callable  # (session, socket, announce) -> the command line
    env: dict = {}
    xwayland: bool = True  # can run XWayland
    announces: bool = True
    bus_first: bool = False  # wants the session bus from its start


def _sway(session, socket, announce):
    config = os.path.join(session.workdir, "sway.config")
    with open(config, "w") as file:
        file.write(f"xwayland {'enable' if session.xwayland else 'disable'}\nexec {shlex.quote(announce)}\n")
    return ["sway", "-c", config]


def _mutter(session, socket, announce):
    return ["mutter", "--headless", "--wayland", "--no-x11",
            f"--virtual-monitor={session.width}x{session.height}", f"--wayland-display={socket}"]


def _kwin(session, socket, announce):
    # KWin takes the path of the program to start, not a shell command.
    return [*kwin_command(), "--virtual", *(["--xwayland"] if session.xwayland else []),
            "--socket", socket, "--width", session.width, "--height", session.height, announce]


COMPOSITORS = {
    # sway: no screen, input devices or GPU.
    "sway": Compositor(_sway, env={"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                                   "WLR_RENDERER": "pixman"}),
    "mutter": Compositor(_mutter, xwayland=False, announces=False, bus_first=True),
    # KWin: drawn with QPainter, lighter than OpenGL in software on a busy machine.
    "kwin": Compositor(_kwin, env={"KWIN_FORCE_OWN_QPA": "1", "KWIN_COMPOSE": "Q"}, bus_first=True),
}


def kwin_command():
    """How to start kwin_wayland. The installed binary carries a file capability
    (cap_sys_resource), and exec refuses such a file where the bounding set lacks it, as in
    a container, even to root. Started by the dynamic loader, it runs without the
    capability, and the installed binary stays as it is; its own Qt platform plugin then
    needs KWIN_FORCE_OWN_QPA (it otherwise serves only a program whose executable is
    kwin_wayland, and this one's is the loader). Tried in a container as root and as the
    user nobody."""
    kwin = shutil.which("kwin_wayland") or "kwin_wayland"
    loaders = sorted(glob.glob("/lib64/ld-linux*.so.*")) + sorted(glob.glob("/lib/ld-linux*.so.*"))
    return [loaders[0], kwin] if loaders else [kwin]


class CompositorFailed(harness.HarnessError):
    """The compositor ended, or did not let clients connect, as it started."""


def start_compositor(session, name):
    """Starts the compositor (a key of COMPOSITORS) for the session, headless, with XWayland
    when session.xwayland; returns once its clients can connect, with session.env set for
    them: WAYLAND_DISPLAY, DISPLAY with XWayland (else none), SWAYSOCK for sway. Raises
    CompositorFailed when it could not start."""
    compositor = COMPOSITORS[name]
    if session.xwayland and not compositor.xwayland:
        raise harness.HarnessError(f"{name} runs here with no X server only")
    if compositor.bus_first:
        session._start_dbus()
    socket = f"vantrel-{name}"
    sockets = os.path.join(session.workdir, "sockets")
    announce = os.path.join(session.workdir, "announce")
    with open(announce, "w") as file:
        file.write(f"#!/bin/sh\nprintf '%s\\n' \"$WAYLAND_DISPLAY\" \"$DISPLAY\" \"$SWAYSOCK\" "
                   f"> {shlex.quote(sockets + '.part')} && mv {shlex.quote(sockets + '.part')} "
                   f"{shlex.quote(sockets)}\n")
    os.chmod(announce, 0o700)
    process = session.spawn(name, compositor.argv(session, socket, announce),
                            env=dict(session.env, **compositor.env))

    def started():
        """The sockets once clients can connect, or "exited"."""
        if process.poll() is not None:
            return "exited"
        if compositor.announces:
            announced = harness.read_bytes(sockets)
            return announced and announced.decode().split("\n")[:3]
        return os.path.exists(os.path.join(session.env["XDG_RUNTIME_DIR"], socket)) and [socket, "", ""]

    try:
        given = harness.wait_until(started, f"{name} to start", timeout=30)
    except AssertionError as timed_out:
        raise CompositorFailed(f"{timed_out}:\n{session.log(name)}") from None
    if process.poll() is not None:
        raise CompositorFailed(f"{name} exited with {process.returncode}:\n{session.log(name)}")
    wayland_display, display, swaysock = given
    if not (wayland_display and bool(display) == session.xwayland):
        raise CompositorFailed(f"{name} gave its clients {given!r}")
    session.wayland_display = wayland_display
    session.env.update(WAYLAND_DISPLAY=wayland_display, XDG_SESSION_TYPE="wayland")
    session.display = display or None
    if display:
        session.env["DISPLAY"] = display
    else:
        session.env.pop("DISPLAY", None)
    if swaysock:
        session.swaysock = session.env["SWAYSOCK"] = swaysock


class WaylandSession(harness.Session):
    """A private Wayland desktop: a headless compositor (sway by default, or another of
    COMPOSITORS), with XWayland or not, D-Bus session and AT-SPI bus; on demand
    `wl-paste --watch` keeping each clipboard change (start_history).

    self.display is XWayland's display; it starts when its first X client connects. As with
    harness.Session, a test process has one: pyatspi stays on the first session's bus."""

    qt_platform = None  # the program has to pick XWayland (or Wayland) itself

    def __init__(self, compositor="sway", xwayland=True):
        """With xwayland=False the compositor runs with no X server: the program gets
        WAYLAND_DISPLAY alone, and self.display stays None."""
        self.compositor = compositor
        self.xwayland = xwayland
        self.wayland_display = None
        self.swaysock = None
        self._watchers = []
        super().__init__()

    # -- set-up ---------------------------------------------------------------

    def _start_display(self, screen):
        self.width, self.height = screen.split("x")[:2]
        start_compositor(self, self.compositor)

    def _start_dbus(self):
        if "DBUS_SESSION_BUS_ADDRESS" not in self.env:  # some compositors start it first
            super()._start_dbus()

    # -- the clipboard --------------------------------------------------------

    def start_history(self, pause=None):
        """Starts `wl-paste --watch` keeping every change of the clipboard, as a clipboard
        history does, and waits until it does; history() then starts empty. With a pause
        (in seconds) it takes that long over each change: it reads the text at once, and
        the next change only after the pause."""
        if self._watchers:
            raise harness.HarnessError("the clipboard history runs already")
        self.start_watcher("history", pause)

    def start_watcher(self, name, pause=None):
        """Starts one more `wl-paste --watch` keeping every change in a file of its own (as
        start_history does); returns it, a Watcher, once it watches."""
        watcher = Watcher(self, name, pause)
        self._watchers.append(watcher)
        watcher.wait_ready()
        return watcher

    def start_clipman(self):
        """Starts clipman as its documentation sets it up, `wl-paste -t text --watch clipman
        store`, with its default options: after storing a change it puts the text on the
        clipboard itself. Returns it, a Clipman, once it keeps the clipboard's changes."""
        clipman = Clipman(self)
        self._watchers.append(clipman)
        clipman.wait_ready()
        return clipman

    def stop_history(self):
        """Ends every watcher and clipman started, and whatever they left serving the
        clipboard."""
        ended = [process for watcher in self._watchers for process in watcher.processes]
        for process in ended:
            harness._end(process)
        self._processes = [entry for entry in self._processes if entry[1] not in ended]
        self._watchers.clear()

    def history(self):
        """The clipboard's texts the first watcher has kept, oldest first."""
        return self._watchers[0].history() if self._watchers else []

    def clear_history(self):
        self._watchers[0].clear()

    def wayland_clipboard(self, timeout=harness.DEFAULT_TIMEOUT):
        """The clipboard's text as a Wayland program reads it, or None when it is empty."""
        result = self._run(["wl-paste", "--no-newline"], timeout=timeout)
        return result.stdout if result.returncode == 0 else None

    # -- windows --------------------------------------------------------------

    def views(self):
        """sway's windows: dicts with its pid, shell ("xwayland" or "xdg_shell"), name (the
        title), focused, and window (the X window id, for XWayland's windows)."""
        tree = json.loads(self.run("swaymsg", "--raw", "-t", "get_tree"))
        found, stack = [], [tree]
        while stack:
            node = stack.pop()
            if node.get("pid"):
                found.append(node)
            stack += node.get("nodes", []) + node.get("floating_nodes", [])
        return found

    def wait_view(self, program, title, timeout=harness.DEFAULT_TIMEOUT):
        """Waits until the program shows a window with this title in sway; returns its view."""

        def shown():
            program._check_alive()
            return next((view for view in self.views()
                         if view["pid"] == program.pid and view.get("name") == title), None)

        return harness.wait_until(shown, f"sway to show a window titled {title!r}", timeout)

    def wait_active(self, program, title, timeout=20):
        """Waits until the program shows a window with this title and the compositor has made
        it the active window, as a desktop does with a new window; returns sway's view of it
        (None on the others, which the program's own accessibility tree tells about).

        Controls are driven only then: the focus that AT-SPI moves in a window that is not
        active changes only the window's focus child, with no focus events, so a field's exit
        does not run."""
        if self.compositor == "sway":
            view = self.wait_view(program, title, timeout)
            # sway focuses a new window, which also makes its XWayland the clipboard's bridge.
            harness.wait_until(lambda: any(shown["focused"] for shown in self.views()
                                           if shown["pid"] == program.pid),
                               "sway to focus the window", timeout)
            return view
        pyatspi = harness._pyatspi(self)

        def active():
            program._check_alive()
            app = program.app
            windows = (app.getChildAtIndex(index) for index in range(app.childCount))
            return any(window is not None and window.name == title
                       and window.getState().contains(pyatspi.STATE_ACTIVE) for window in windows)

        harness.wait_until(active, f"{self.compositor} to activate a window titled {title!r}", timeout)
        return None

    def key(self, *keys):
        """Presses and releases keys (xkb names) on a virtual keyboard, as a user would."""
        # A new virtual keyboard's first key may come before the focused window has taken its
        # keymap, and go nowhere; a pause after the keyboard is made lets it arrive.
        self.run("wtype", "-s", "150", *(argument for key in keys for argument in ("-k", key)))

    def screenshot(self, path):
        """The program's windows as XWayland holds them (its root window shows nothing); on
        sway only, which tells where they are."""
        if not self.display or self.compositor != "sway":
            return None
        windows = [view["window"] for view in self.views() if view.get("window")]
        if not windows:
            return None
        self._run(["import", "-window", str(windows[0]), path], timeout=10)
        return path if os.path.exists(path) else None


class MutterSession(WaylandSession):
    """GNOME's compositor with no X server (headless, one virtual monitor), D-Bus session and
    AT-SPI bus. It has no input devices, and offers no virtual keyboard: controls are driven
    through AT-SPI alone."""

    def __init__(self):
        super().__init__("mutter", xwayland=False)


# -- driving controls through AT-SPI --------------------------------------------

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


class Clipman:
    """clipman, a Wayland clipboard history, in its documented setup and with its default
    options; its history is a JSON list of texts, oldest first."""

    def __init__(self, session):
        self.session = session
        # A file of its own: an earlier test's links in it would only move within it.
        self.path = os.path.join(session.workdir, f"clipman-{time.monotonic_ns()}.json")
        self._kept_before = 0
        self.processes = [session.spawn("clipman", [
            "wl-paste", "-t", "text", "--watch", "clipman", "store", f"--histpath={self.path}",
            "--max-items=100000"])]

    def wait_ready(self):
        # clipman puts each text back on the clipboard itself, which ends our wl-copy: only
        # then is the clipboard quiet. It stores no text twice in a row, so that copy adds
        # nothing to its history. Its copy of a text that was on the clipboard at its start
        # may come after our text and take the clipboard before clipman read ours: then
        # another text is tried.
        for attempt in range(10):
            text = f"clipman ready {attempt}"
            marker = self.session.spawn("wl-copy", ["wl-copy", "--foreground", "--", text])
            self.processes.append(marker)
            try:
                harness.wait_until(lambda: text in self.history() and marker.poll() is not None,
                                   "clipman to keep a text and take the clipboard over", timeout=5)
                break
            except AssertionError:  # wait_until's time-out
                harness._end(marker)
        else:
            raise harness.HarnessError("clipman keeps nothing from the clipboard")
        self.clear()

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


def set_text(control, text):
    """Replaces the text of an edit or spin box, as typing it would (no focus change)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        if not control.node.queryEditableText().setTextContents(text):
            raise harness.HarnessError(f"{control!r} did not take the text {text!r}")


def focus(control):
    """Gives a control the keyboard focus, as clicking or tabbing into it would."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        taken = control.node.queryComponent().grabFocus()
    if not taken:
        raise harness.HarnessError(f"{control!r} did not take the focus")
    harness.wait_until(lambda: control.focused, f"{control!r} to have the focus")


def press(control):
    """Presses a button or a radio button (its first action)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        pressed = control.node.queryAction().doAction(0)
    if not pressed:
        raise harness.HarnessError(f"{control!r} could not be pressed")


# -- unittest glue ----------------------------------------------------------------

class BatchesBehindTheCompositor:
    """A batch of 40 after one link made by hand, checked in what each of several readers
    behind the compositor kept, and in the window's summary: for a WaylandTest that has
    link(number), enter_first_link(), copy_links(batch_size=None) (one link without a size)
    and wait_for_links(made)."""

    def batch_of_40_after_one(self, histories):
        self.enter_first_link()
        self.copy_links()
        self.wait_for_links(1)
        self.assert_each_keeps(histories, [self.link(1)])

        self.copy_links(40)
        self.wait_for_links(41, timeout=60)
        self.assert_each_keeps(histories, [self.link(number) for number in range(1, 42)])

    def assert_summary_counts_reads(self, count):
        """The summary under the list counts the compositor's reads for the Wayland programs
        (through Xwayland, its bridge's): each link of the batch of 40 read once by each of
        count readers at least."""
        summary = self.program.control("Итог", role="label")
        channel = "программы Wayland через Xwayland" if self.session.display else "программы Wayland"
        pattern = rf"40 ссылок: {channel} — 40 \((\d+) чтени[йея]\)"
        try:
            harness.wait_until(lambda: re.fullmatch(pattern, summary._fresh().description),
                               "a summary of the compositor's reads", timeout=10)
        except AssertionError:
            self.assertRegex(summary._fresh().description, f"^{pattern}$")  # shows what it says
            raise
        reads = int(re.fullmatch(pattern, summary._fresh().description).group(1))
        self.assertGreaterEqual(reads, count * 40)


class DrivenThroughAccessibility:
    """For a WaylandTest whose program may set the clipboard with no input event (on X11
    through XWayland, or through data control): enters the first link and presses Copy
    through AT-SPI alone; the links are link(number)."""

    base_url = "http://example.com/files/"

    def link(self, number):
        return f"{self.base_url}part{number:04d}.rar"

    def setUp(self):
        super().setUp()
        self.find_controls()

    def enter_first_link(self):
        focus(self.url)
        set_text(self.url, self.base_url)
        focus(self.file_name)
        set_text(self.file_name, "part0001.rar")
        # Leaving the field works out the next name, which a batch goes on from.
        focus(self.copy)
        harness.wait_until(lambda: self.next_name.text() == "part0002.rar", "the next name")

    def copy_links(self, batch_size=None):
        """Presses Copy for a batch of batch_size links, or for one link by hand."""
        if batch_size is None:
            press(self.manual)
            harness.wait_until(lambda: self.manual.checked, "manual mode")
        else:
            press(self.automatic)
            harness.wait_until(lambda: self.automatic.checked, "automatic mode")
            set_text(self.batch_size, str(batch_size))
            harness.wait_until(lambda: self.batch_size.text() == str(batch_size), "the batch size")
        press(self.copy)

    def wait_for_links(self, made, timeout=20):
        harness.wait_until(lambda: self.list._fresh().childCount == made and self.copy.enabled,
                           f"Copy to be done with {made} links in the list", timeout=timeout)


class ReadersBehindTheCompositor(BatchesBehindTheCompositor):
    """Tests that every link of a batch of 40, after one made by hand, reaches each of
    several readers behind the compositor (for a WaylandTest as BatchesBehindTheCompositor
    says)."""

    def test_every_link_of_a_batch_reaches_each_of_three_watchers_in_order(self):
        self.batch_of_40_after_one(self.start_readers(3))
        self.assert_summary_counts_reads(3)

    def test_every_link_of_a_batch_reaches_clipman_in_order(self):
        self.batch_of_40_after_one(self.start_readers(0, clipman=True))

    def test_every_link_of_a_batch_reaches_clipman_and_a_watcher_beside_it_in_order(self):
        self.batch_of_40_after_one(self.start_readers(1, clipman=True))


class WaylandTest(harness.ProgramTest):
    """One Wayland session for the test class, a fresh program for each test: self.session,
    self.program and, on sway, self.view (its window there, titled window_title). Each test
    starts once the compositor has made the window active."""

    window_title = "Vantrel"
    program_env = {"QT_LOGGING_RULES": "vantrel.readers.debug=true"}
    compositor = "sway"  # a key of COMPOSITORS
    xwayland = True  # False: the compositor runs with no X server

    @classmethod
    def setUpClass(cls):
        cls.session = WaylandSession(cls.compositor, xwayland=cls.xwayland)

    def find_controls(self):
        """Finds the window's controls once, while the list is short: a search walks every
        line of it."""
        control = self.program.control
        self.url, self.file_name, self.next_name, self.clipboard = (
            control(name, role="text") for name in (URL, FILE_NAME, NEXT_NAME, CLIPBOARD))
        self.batch_size = control(BATCH_SIZE, role="spin button")
        self.automatic, self.manual = (control(name, role="radio button") for name in (AUTOMATIC, MANUAL))
        self.copy = control(COPY, role="push button")
        self.list = control(LINKS, role="list")

    def assert_history_holds(self, expected):
        """Waits until the history holds as many texts as expected, then checks that it holds
        each once: none lost, none served twice. Their order is wl-paste's: when a change
        comes while it asks for the last one's text, it handles the new one first (it
        dispatches events inside that request), so neighbours may swap even when each link is
        claimed only after the last one was read."""
        try:
            harness.wait_until(lambda: len(self.session.history()) >= len(expected),
                               "the history to hold every link")
        finally:
            self.assertEqual(sorted(self.session.history()), sorted(expected))

    def start_readers(self, watchers, clipman=False, klipper=False):
        """Starts that many `wl-paste --watch`, then Klipper on the Wayland display and
        clipman (each when asked), until the test ends; returns for each a function giving
        what it kept of the links, to compare with them in order.

        wl-paste may keep a change after the next one: when a change comes while it asks
        for the last one's text, it handles the new one first. With one watcher, of a batch
        of 40 one run kept links 12 to 26 newest first, the next run all in order. So what a
        watcher kept is compared sorted; beside clipman it sees each link again when clipman
        puts it back, so there each link counts once. Klipper's and clipman's histories are
        in their own order."""
        self.addCleanup(self.session.stop_history)
        self.keeps_history = True
        histories = []
        for number in range(watchers):
            watcher = self.session.start_watcher(f"watcher{number}")
            histories.append((lambda watcher=watcher: sorted(set(watcher.history()))) if clipman
                             else (lambda watcher=watcher: sorted(watcher.history())))
        if klipper:
            history = readers.Klipper(self.session, wayland=True)
            self.addCleanup(history.stop)
            histories.append(history.history)
        if clipman:  # last: it is ready once it has put its own text back on the clipboard
            histories.append(self.session.start_clipman().history)
        return histories

    def assert_each_keeps(self, histories, expected):
        """Waits until each history holds as many links as expected, then checks that each
        holds those. The texts the readers' set-up put on the clipboard are left out, and
        empty ones: wl-paste's for a moment with nothing on the clipboard."""

        def kept(history):
            return [text for text in history() if text and " ready" not in text]

        try:
            harness.wait_until(lambda: all(len(kept(history)) >= len(expected) for history in histories),
                               f"every reader to keep {len(expected)} links", timeout=20)
        finally:
            for number, history in enumerate(histories):
                with self.subTest(reader=number):
                    self.assertEqual(kept(history), expected)

    def start_history(self, pause=None):
        """Keeps the clipboard's changes from now on, until the test ends."""
        self.session.start_history(pause)
        self.addCleanup(self.session.stop_history)
        self.keeps_history = True

    def setUp(self):
        self.keeps_history = False
        self.program = self.session.start_program([self.program_path or harness.PROGRAM, *self.program_args],
                                                  env=self.program_env)
        self.addCleanup(self.program.stop)
        self.addCleanup(self._report_if_failed, self._problem_count())
        self.view = self.session.wait_active(self.program, self.window_title)

    def _report_if_failed(self, problems_before):
        if self._problem_count() != problems_before and self.keeps_history:
            print(f"\n--- clipboard history in {self.id()} ---\n{self.session.history()!r}",
                  file=sys.stderr)
        super()._report_if_failed(problems_before)


def main(skipped_status=None):
    """Entry point of a Wayland test script (arguments and skipped_status as for
    harness.main)."""
    if os.geteuid() == 0:
        sys.exit(_run_as(USER))
    parent = os.environ.get(_PARENT_VARIABLE)
    if parent:
        # The ids changed on the way here, which cancels the death signal set before.
        harness._die_with_parent()
        if os.getppid() != int(parent):
            sys.exit("the root process that started this run is gone")
    harness.main(skipped_status)


def main_apart(cases, skipped_status=None):
    """Entry point of a Wayland test script whose test classes (cases) each need a session
    of their own: pyatspi stays on the first session's bus, so run with no test named, the
    script runs itself once for each class, one after another. The exit status is the first
    failure's, else skipped_status when a run skipped tests (as for harness.main), else 0."""
    args = sys.argv[1:]
    names = {case.__name__ for case in cases}
    if any(arg.split(".")[0] in names for arg in args):
        main(skipped_status)
        return
    statuses = [subprocess.call([sys.executable, sys.argv[0], *args, case.__name__])
                for case in cases]
    failed = [status for status in statuses if status not in (0, skipped_status)]
    sys.exit(failed[0] if failed else skipped_status if skipped_status in statuses else 0)


class UserRun:
    """What running a script as an ordinary user takes, from root: the setpriv prefix
    (as_user), a private home for the run (mode 700, removed by close()) and the directory
    for X sockets that a login system provides (sway puts XWayland's there)."""

    def __init__(self, user, prefix):
        self.user = user
        self.account = pwd.getpwnam(user)
        self.as_user = ["setpriv", f"--reuid={self.account.pw_uid}",
                        f"--regid={self.account.pw_gid}", "--clear-groups", "--"]
        if not os.path.isdir("/tmp/.X11-unix"):
            os.mkdir("/tmp/.X11-unix")
            os.chmod("/tmp/.X11-unix", 0o1777)
        self.home = tempfile.mkdtemp(prefix=f"{prefix}-{user}-")

    def can_use(self, readable, executable):
        """Whether the user can read those files and run that one."""
        test = ["test", "-x", executable]
        for path in readable:
            test += ["-a", "-r", path]
        return subprocess.run(self.as_user + test, stdin=subprocess.DEVNULL).returncode == 0

    def environment(self):
        """The environment of the run: the private home, and the process it must die with."""
        env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        env.update(HOME=self.home, TMPDIR=self.home, USER=self.user, LOGNAME=self.user,
                   **{_PARENT_VARIABLE: str(os.getpid())})
        return env

    def hand_over_home(self):
        """Gives the user what was put into the home so far."""
        for root, _, files in os.walk(self.home):
            for name in [root, *(os.path.join(root, file) for file in files)]:
                os.chown(name, self.account.pw_uid, self.account.pw_gid)

    def close(self):
        shutil.rmtree(self.home, ignore_errors=True)


def _run_as(user):
    """Runs this script again as the user, with the same arguments; returns its exit status."""
    script, args = os.path.abspath(sys.argv[0]), sys.argv[1:]
    if args and not args[0].startswith("-"):
        program, args = os.path.abspath(args[0]), args[1:]
    else:
        program = os.environ.get("VANTREL_PROGRAM")
    artifacts = os.environ.get("VANTREL_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))

    if not program:
        harness.main()  # says how to call the script
    program = os.path.abspath(program)
    run = UserRun(user, "vantrel-wayland")
    home = run.home
    try:
        here = os.path.dirname(script)
        if not run.can_use([script, os.path.join(here, "harness.py")], program):
            # A checkout under /root, say: the user runs copies (the program needs no more
            # than its executable: Qt and everything else come from the system).
            print(f"wayland: {user} cannot read {here} or run {program}; using copies",
                  file=sys.stderr)
            copies = os.path.join(home, "e2e")
            shutil.copytree(here, copies, ignore=lambda _, names: [
                name for name in names if not name.endswith(".py")])
            os.makedirs(os.path.join(home, "bin"))
            program = shutil.copy2(program, os.path.join(home, "bin"))
            script = os.path.join(copies, os.path.basename(script))
        run.hand_over_home()

        env = dict(run.environment(), VANTREL_E2E_ARTIFACTS=os.path.join(home, "artifacts"))
        reports = _private_sanitizer_logs(env, home, run.account)
        child = subprocess.Popen(run.as_user + [sys.executable, script, program, *args], env=env)
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(number, lambda number, _: child.send_signal(number))
        status = child.wait()
        status = 128 - status if status < 0 else status  # ended by a signal, as a shell says
        for kept, wanted in [(os.path.join(home, "artifacts"), artifacts), *reports]:
            if os.path.isdir(kept):
                shutil.copytree(kept, wanted, dirs_exist_ok=True)
        return status
    finally:
        run.close()


def _private_sanitizer_logs(env, home, account):
    """Points the sanitizers' log_path options at folders of the user's in home, as the
    user cannot write where they point; returns (that folder, the one meant) pairs."""
    pairs = []
    for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        options = env.get(variable, "").split(":")
        for index, option in enumerate(options):
            key, _, path = option.partition("=")
            if key != "log_path" or path in ("", "stdout", "stderr"):
                continue
            folder = os.path.join(home, "sanitizer-logs", variable)
            os.makedirs(folder)
            for name in (os.path.dirname(folder), folder):
                os.chown(name, account.pw_uid, account.pw_gid)
            options[index] = f"log_path={os.path.join(folder, os.path.basename(path))}"
            pairs.append((folder, os.path.dirname(os.path.abspath(path))))
        if variable in env:
            env[variable] = ":".join(options)
    return pairs
