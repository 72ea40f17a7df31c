"""The Wayland desktops of the end-to-end tests: a headless compositor (sway, mutter or KWin),
with XWayland or without an X server, started by one function with the compositor's name
(start_compositor), and WaylandSession, a harness.Session on it.

WaylandSession's display is the compositor's XWayland (sway's by default): the program gets
both WAYLAND_DISPLAY and DISPLAY and no QT_QPA_PLATFORM, as on a Wayland desktop, and has to
choose XWayland itself. Optionally `wl-paste --watch` or clipman keeps every change of the
Wayland clipboard (readers.Watcher, readers.Clipman). Nothing drives X windows there
(xdotool's input does not reach them), so tests set fields, move the focus and press buttons
through AT-SPI (harness.set_text, harness.focus, harness.press).

sway refuses to run as root, and the D-Bus and AT-SPI buses and the XWayland a compositor
starts take only their own user. So when started as root (as CI does), a Wayland test runs
its script again as the user nobody through setpriv (_run_as), in a private home it made for
that run and removes after.
"""

import glob
import json
import os
import pwd
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import typing

import harness
import readers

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
    announces: typing.Union[bool, typing.Callable] = True  # or (session) -> whether it does
    bus_first: bool = False  # wants the session bus from its start


def _sway(session, socket, announce):
    config = os.path.join(session.workdir, "sway.config")
    with open(config, "w") as file:
        file.write(f"xwayland {'enable' if session.xwayland else 'disable'}\nexec {shlex.quote(announce)}\n")
    return ["sway", "-c", config]


def _mutter(session, socket, announce):
    screen = [f"--virtual-monitor={session.width}x{session.height}", f"--wayland-display={socket}"]
    if not session.xwayland:
        return ["mutter", "--headless", "--wayland", "--no-x11", *screen]
    # It ends when the program it starts ends.
    return ["mutter", "--headless", "--wayland", *screen, "--",
            "sh", "-c", f"{shlex.quote(announce)} && exec sleep infinity"]


def _kwin(session, socket, announce):
    # KWin takes the path of the program to start, not a shell command.
    return [*kwin_command(), "--virtual", *(["--xwayland"] if session.xwayland else []),
            "--socket", socket, "--width", session.width, "--height", session.height, announce]


COMPOSITORS = {
    # sway: no screen, input devices or GPU.
    "sway": Compositor(_sway, env={"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                                   "WLR_RENDERER": "pixman"}),
    # mutter tells XWayland's display only to the program it starts.
    "mutter": Compositor(_mutter, announces=lambda session: session.xwayland, bus_first=True),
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
    them: WAYLAND_DISPLAY, DISPLAY with XWayland (else none), SWAYSOCK for sway, XAUTHORITY for mutter's XWayland. Raises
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
        file.write(f"#!/bin/sh\nprintf '%s\\n' \"$WAYLAND_DISPLAY\" \"$DISPLAY\" \"$SWAYSOCK\" \"$XAUTHORITY\" "
                   f"> {shlex.quote(sockets + '.part')} && mv {shlex.quote(sockets + '.part')} "
                   f"{shlex.quote(sockets)}\n")
    os.chmod(announce, 0o700)
    process = session.spawn(name, compositor.argv(session, socket, announce),
                            env=dict(session.env, **compositor.env))
    announces = compositor.announces(session) if callable(compositor.announces) else compositor.announces

    def started():
        """The sockets once clients can connect, or "exited"."""
        if process.poll() is not None:
            return "exited"
        if announces:
            announced = harness.read_bytes(sockets)
            return announced and announced.decode().split("\n")[:4]
        return os.path.exists(os.path.join(session.env["XDG_RUNTIME_DIR"], socket)) and [socket, "", "", ""]

    try:
        # KWin took over 30 s on two busy cores, with the sanitizers' build beside it.
        given = harness.wait_until(started, f"{name} to start", timeout=60)
    except AssertionError as timed_out:
        raise CompositorFailed(f"{timed_out}:\n{session.log(name)}") from None
    if process.poll() is not None:
        raise CompositorFailed(f"{name} exited with {process.returncode}:\n{session.log(name)}")
    wayland_display, display, swaysock, xauthority = given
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
    if xauthority:  # mutter's XWayland lets in only who shows its cookie
        session.env["XAUTHORITY"] = xauthority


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
        watcher = readers.Watcher(self, name, pause)
        self._watchers.append(watcher)
        watcher.wait_ready()
        return watcher

    def start_clipman(self):
        """Starts clipman as its documentation sets it up, `wl-paste -t text --watch clipman
        store`, with its default options: after storing a change it puts the text on the
        clipboard itself. Returns it, a Clipman, once it keeps the clipboard's changes."""
        clipman = readers.Clipman(self)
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

        Controls are driven only then, as a user drives them: the focus that AT-SPI moves in
        a window that is not active changes only the window's focus child, with no focus
        events (the program follows that too; test_links.py checks it on X11)."""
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
        """Presses and releases keys (xkb names) or chords ("ctrl+shift+r") on a virtual
        keyboard, as a user would."""
        arguments = []
        for key in keys:
            *modifiers, name = key.split("+")
            arguments += [argument for modifier in modifiers for argument in ("-M", modifier)]
            arguments += ["-k", name]
            arguments += [argument for modifier in reversed(modifiers) for argument in ("-m", modifier)]
        # A new virtual keyboard's first key may come before the focused window has taken its
        # keymap, and go nowhere; a pause after the keyboard is made lets it arrive.
        self.run("wtype", "-s", "150", *arguments)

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
