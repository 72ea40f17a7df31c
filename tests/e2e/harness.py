"""End-to-end harness: runs a program on a private X server and drives it from outside.

Each test process gets its own Xvfb, D-Bus session and AT-SPI bus (optionally openbox),
so tests can run in parallel; the clipboard's readers that tests start there are in
readers.py. The program is driven with xdotool
and read through AT-SPI, the clipboard and the window system, as a person would.

    class WindowTest(harness.ProgramTest):
        def test_completion(self):
            edit = self.program.control("URL:", role="text")
            self.session.type_text("abc")
            self.session.key("Tab")
            harness.wait_until(lambda: edit.text() == "abc/", "URL completed")

    if __name__ == "__main__":
        harness.main()   # program path: first argument or $VANTREL_PROGRAM

Run with /usr/bin/python3 (Debian's, which has pyatspi).
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

DEFAULT_TIMEOUT = 10.0
# A program's first window: starting it with two busy loops on the two cores and other tests
# beside it once took over 10 s.
START_TIMEOUT = 30.0
POLL_INTERVAL = 0.02


class HarnessError(RuntimeError):
    pass


def read_bytes(path):
    """A file's bytes, or None when there is no such file."""
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None


def wait_until(condition, what, timeout=DEFAULT_TIMEOUT, interval=POLL_INTERVAL):
    """Polls condition() until it returns a truthy value, and returns that value.
    Raises AssertionError naming what was awaited (and the last exception) on timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
            last_error = None
        except Exception as error:  # the condition may race with the program; retry
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:g}s waiting for {what}{detail}")
        time.sleep(interval)


_libc = ctypes.CDLL("libc.so.6", use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Children get SIGTERM when the harness dies, even when CTest kills it on a timeout.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


# Display numbers are taken as X servers take them, in the file system that every network
# namespace shares: a lock file /tmp/.X<n>-lock naming a running process, and the server's
# socket /tmp/.X11-unix/X<n>. Xvfb's own choice (-displayfd alone) is not enough: it tries
# only the abstract sockets of its network namespace and writes no lock file, so a test in a
# namespace of its own (e2e_uget) took :0 beside another test's :0 and replaced its socket in
# /tmp/.X11-unix, by which python-xlib and programs in a third namespace (readers.UGet) reach
# the display: they found the other test's server. :0 is left out, as such an Xvfb takes it.
_LAST_DISPLAY = 9999
_XVFB_STARTS = 10  # on free numbers before it counts as Xvfb's fault, not the number's


def _abstract_x_sockets():
    """The display numbers whose abstract X socket is taken in this network namespace."""
    with open("/proc/net/unix") as sockets:
        return {int(match.group(1)) for match in re.finditer(r"@/tmp/\.X11-unix/X(\d+)$",
                                                             sockets.read(), re.MULTILINE)}


def _lock_display(number, abstract_taken):
    """The path of the lock file made for this display number, or None when it is taken.
    An X server whose socket file is gone may still listen on the abstract socket: an Xvfb
    given that number would start with only the file, and the clients that connect through
    the abstract socket, as Qt's do, would reach the other server."""
    if number in abstract_taken or os.path.exists(f"/tmp/.X11-unix/X{number}"):
        return None
    path = f"/tmp/.X{number}-lock"
    try:
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
    except FileExistsError:
        return None
    with os.fdopen(descriptor, "w") as lock:
        lock.write(f"{os.getpid():10d}\n")
    return path


# dbus-daemon reports every service activation on stderr; that is not an error.
_DBUS_NOISE = re.compile(
    r"Activating service name=|Successfully activated service|Activated service|dbus-daemon\[\d+\]: \[session"
)


class Session:
    """A private desktop: Xvfb, D-Bus session, AT-SPI bus, optionally openbox.

    Use as a context manager; every process it started is ended on exit, also on failure."""

    # The Qt platform programs are started with; None leaves the choice to the program.
    qt_platform = "xcb"

    def __init__(self, window_manager=False, screen="1280x1024x24"):
        self.workdir = tempfile.mkdtemp(prefix="vantrel-e2e-")
        self.env = self._base_env()
        self._processes = []  # (name, Popen, log path), in start order
        self.display = None
        self._display_lock = None
        self.atspi_address = None
        try:
            self._start_display(screen)
            self._start_dbus()
            self._start_atspi()
            if window_manager:
                self._start_openbox()
        except BaseException:
            self.close()
            raise

    # -- set-up ---------------------------------------------------------------

    def _base_env(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("DBUS_", "AT_SPI", "WAYLAND_", "QT_", "XDG_"))}
        for sub in ("runtime", "config", "cache", "data"):
            os.makedirs(os.path.join(self.workdir, sub), mode=0o700)
        env.update(
            HOME=self.workdir,
            XDG_RUNTIME_DIR=os.path.join(self.workdir, "runtime"),
            XDG_CONFIG_HOME=os.path.join(self.workdir, "config"),
            XDG_CACHE_HOME=os.path.join(self.workdir, "cache"),
            XDG_DATA_HOME=os.path.join(self.workdir, "data"),
            XDG_SESSION_TYPE="x11",
            NO_AT_BRIDGE="0",
            LANG="C.UTF-8",
            LC_ALL="C.UTF-8",
        )
        return env

    def spawn(self, name, argv, env=None, **kwargs):
        """Starts a child that the session owns and ends on close; its output goes to a log."""
        log_path = os.path.join(self.workdir, f"{name}.log")
        log = open(log_path, "ab")
        kwargs.setdefault("stdout", log)
        kwargs.setdefault("stderr", log)
        process = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                                   start_new_session=True, preexec_fn=_die_with_parent, **kwargs)
        log.close()
        self._processes.append((name, process, log_path))
        return process

    def _start_display(self, screen):
        """Starts the X server the session's programs use and sets self.display."""
        self._start_xvfb(screen)

    def _start_xvfb(self, screen):
        failed_starts = 0
        abstract_taken = _abstract_x_sockets()
        for number in range(1, _LAST_DISPLAY + 1):
            self._display_lock = _lock_display(number, abstract_taken)
            if self._display_lock is None:
                continue
            if self._start_xvfb_on(number, screen):
                break
            self._unlock_display()
            failed_starts += 1
            if failed_starts == _XVFB_STARTS:
                raise HarnessError(f"Xvfb did not start on {_XVFB_STARTS} free display numbers: "
                                   f"{self.log('xvfb')}")
        else:
            raise HarnessError(f"every X display number up to {_LAST_DISPLAY} is taken")
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display
        wait_until(lambda: self._run(["xdpyinfo"], timeout=5).returncode == 0,
                   f"Xvfb on {self.display} to answer")

    def _start_xvfb_on(self, number, screen):
        """Whether an Xvfb started on this display number runs. -displayfd tells when it is
        ready, or that it ended: the number's abstract socket is taken in this network
        namespace by a server that has neither lock file nor socket in /tmp.
        -r: no auto-repeat. A busy machine may hold xdotool between a key's press and its
        release for longer than the repeat delay, and "files" would arrive as "fffiles"."""
        read_end, write_end = os.pipe()
        try:
            xvfb = self.spawn("xvfb", ["Xvfb", f":{number}", "-displayfd", str(write_end),
                                       "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                                       "-r"], pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            if pipe.readline().strip() == str(number).encode():
                return True
        _end(xvfb)
        return False

    def _unlock_display(self):
        if self._display_lock is not None:
            os.unlink(self._display_lock)
            self._display_lock = None

    def _start_dbus(self):
        read_end, write_end = os.pipe()
        try:
            self.spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                f"--print-address={write_end}"], pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            address = pipe.readline().strip().decode()
        if not address:
            raise HarnessError(f"dbus-daemon did not start: {self.log('dbus')}")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_atspi(self):
        self.spawn("atspi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        query = ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"]
        reply = wait_until(lambda: re.search(r'string "(unix:[^"]+)"', self._run(query, timeout=5).stdout),
                           "the AT-SPI bus")
        self.atspi_address = reply.group(1)

    def _start_openbox(self):
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(lambda: "window id #" in self._run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], timeout=5).stdout, "openbox to manage the screen")

    # -- running commands -----------------------------------------------------

    def _run(self, argv, timeout=DEFAULT_TIMEOUT, input=None, check=False):
        return subprocess.run(argv, env=self.env, input=input, capture_output=True, text=True,
                              timeout=timeout, check=check)

    def run(self, *argv, timeout=DEFAULT_TIMEOUT, input=None):
        """Runs a command in the session's environment; returns its stdout, raises on failure."""
        result = self._run(list(argv), timeout=timeout, input=input)
        if result.returncode != 0:
            raise HarnessError(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def log(self, name):
        """The output of a child started by the session, with D-Bus activation noise removed."""
        path = os.path.join(self.workdir, f"{name}.log")
        try:
            with open(path, errors="replace") as log:
                lines = log.read().splitlines()
        except FileNotFoundError:
            return ""
        return "\n".join(line for line in lines if not _DBUS_NOISE.search(line))

    # -- programs and windows -------------------------------------------------

    def start_program(self, argv, name="program", env=None):
        """Starts the program under test with accessibility on; returns a Program."""
        program_env = dict(self.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        if self.qt_platform:
            program_env["QT_QPA_PLATFORM"] = self.qt_platform
        program_env.update(env or {})
        process = self.spawn(name, list(argv), env=program_env)
        return Program(self, process, name)

    def find_windows(self, pid=None, name=None, visible=True):
        argv = ["xdotool", "search", "--all"]
        if visible:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        argv += ["--name", name] if name is not None else ["--name", ""]
        result = self._run(argv, timeout=5)
        return [int(line) for line in result.stdout.split()]

    def focus_window(self, window):
        """Gives the keyboard focus to a window (needed without a window manager after a box)."""
        self.run("xdotool", "windowfocus", "--sync", str(window))

    # -- input ----------------------------------------------------------------

    def type_text(self, text):
        """Types ASCII text into the focused window."""
        if not text.isascii():
            raise HarnessError("xdotool types only ASCII reliably; use paste_text()")
        self.run("xdotool", "type", "--delay", "15", "--", text)

    def key(self, *keys):
        """Presses keys or chords into the focused window, e.g. key("Tab"), key("ctrl+v")."""
        self.run("xdotool", "key", "--delay", "15", "--", *keys)

    def paste_text(self, text):
        """Enters any text (Cyrillic too) into the focused field through the clipboard and Ctrl+V."""
        self.set_clipboard(text)
        self.key("ctrl+v")

    def click(self, window, x, y, button=1):
        """Clicks at (x, y) relative to the window's client area."""
        # mousemove --sync waits for the pointer to move, forever when it is there already.
        self.run("xdotool", "mousemove", "0", "0")
        self.run("xdotool", "mousemove", "--sync", "--window", str(window), str(x), str(y),
                 "click", str(button))

    # -- clipboard ------------------------------------------------------------

    def clipboard(self, timeout=DEFAULT_TIMEOUT):
        """The clipboard's text, or None when nobody owns it or the owner did not answer in
        time (xclip waits for the owner; a loop that asks again may pass a shorter timeout)."""
        try:
            result = self._run(["xclip", "-o", "-selection", "clipboard"], timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout if result.returncode == 0 else None

    def set_clipboard(self, text):
        # xclip stays in the background to serve the text; it ends with the X server.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], env=self.env, input=text.encode(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5, check=True)
        wait_until(lambda: self.clipboard(timeout=3) == text, "the clipboard to hold the text")

    # -- diagnostics and clean-up ---------------------------------------------

    def describe_windows(self, pid):
        """For a window that did not show: the process's windows, mapped or not, what the
        window manager manages, and what it printed."""
        lines = [f"the windows of process {pid}, mapped or not:"]
        for window in self.find_windows(pid=pid, visible=False):
            info = self._run(["xwininfo", "-id", str(window)], timeout=5).stdout
            state = re.search(r"Map State: (\w+)", info)
            name = re.search(r'xwininfo: Window id: \S+ (.*)', info)
            lines.append(f"  {window:#x} {name.group(1) if name else '?'}: "
                         f"{state.group(1) if state else 'gone'}")
        openbox = next((process for name, process, _ in self._processes if name == "openbox"), None)
        if openbox is not None:
            managed = self._run(["xprop", "-root", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW"], timeout=5)
            lines.append("openbox " + ("runs" if openbox.poll() is None else f"ended ({openbox.returncode})")
                         + f"; on the root window: {managed.stdout.strip()} {managed.stderr.strip()}")
            lines.append(f"openbox printed: {self.log('openbox') or 'nothing'}")
        return "\n".join(lines)

    def screenshot(self, path):
        self._run(["import", "-window", "root", path], timeout=10)
        return path

    def close(self):
        for _, process, _ in reversed(self._processes):
            _end(process)
        self._processes.clear()
        self._unlock_display()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _end(process, grace=2.0):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)  # the child leads its own process group
        except ProcessLookupError:
            pass
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()


class Program:
    """A running program under test: its main window and its accessibility tree."""

    def __init__(self, session, process, name):
        self.session = session
        self.process = process
        self.name = name
        self._app = None

    @property
    def pid(self):
        return self.process.pid

    def output(self):
        return self.session.log(self.name)

    def _check_alive(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the program exited with {self.process.returncode}:\n{self.output()}")

    def wait_window(self, title=None, timeout=DEFAULT_TIMEOUT):
        """Waits until the program maps a window (with this exact title) and returns its id."""
        pattern = None if title is None else f"^{re.escape(title)}$"

        def mapped():
            self._check_alive()
            windows = self.session.find_windows(pid=self.pid, name=pattern)
            return windows[0] if windows else None

        try:
            return wait_until(mapped, f"a window titled {title!r}", timeout)
        except AssertionError as error:
            raise AssertionError(f"{error}\n{self.session.describe_windows(self.pid)}"
                                 f"\nwhere the program's threads are:\n{self.threads()}") from None

    def threads(self):
        """Where each thread of the program is: its stack with gdb, else what the kernel says
        it waits in."""
        if shutil.which("gdb"):
            result = subprocess.run(["gdb", "-batch", "-p", str(self.pid), "-ex", "thread apply all bt"],
                                    capture_output=True, text=True, timeout=60)
            return "\n".join(line for line in result.stdout.splitlines()
                             if line.startswith(("Thread", "#")))
        lines = []
        for task in sorted(os.listdir(f"/proc/{self.pid}/task")):
            try:
                with open(f"/proc/{self.pid}/task/{task}/comm") as comm, \
                        open(f"/proc/{self.pid}/task/{task}/wchan") as wchan:
                    lines.append(f"{task} {comm.read().strip()}: {wchan.read().strip()}")
            except OSError:
                pass
        return "\n".join(lines)

    # -- AT-SPI ---------------------------------------------------------------

    @property
    def app(self):
        """The program's AT-SPI application object (found by its process id)."""
        if self._app is None:
            pyatspi = _pyatspi(self.session)

            def find():
                self._check_alive()
                desktop = pyatspi.Registry.getDesktop(0)
                for index in range(desktop.childCount):
                    app = desktop.getChildAtIndex(index)
                    if app is not None and app.get_process_id() == self.pid and app.childCount:
                        return app
                return None

            self._app = wait_until(find, "the program on the AT-SPI bus")
            self._app.set_cache_mask(0)  # read live values: nothing here runs the events that refresh a cache
        return self._app

    def controls(self, name=None, role=None, root=None, showing=True):
        """Every accessible below root (the application by default) matching name and role."""
        pyatspi = _pyatspi(self.session)
        found = []
        stack = [root or self.app]
        while stack:
            node = stack.pop()
            node.clear_cache()
            for index in reversed(range(node.childCount)):
                child = node.getChildAtIndex(index)
                if child is None:
                    continue
                child.clear_cache()
                if showing and not child.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                if (name is None or child.name == name) and (role is None or child.getRoleName() == role):
                    found.append(child)
                stack.append(child)
        return [Control(node) for node in found]

    def control(self, name, role=None, timeout=DEFAULT_TIMEOUT):
        """Waits for exactly one showing control with this accessible name (and role)."""

        def single():
            matches = self.controls(name, role)
            if len(matches) > 1:
                raise AssertionError(f"{len(matches)} controls named {name!r} with role {role!r}")
            return matches[0] if matches else None

        return wait_until(single, f"a control named {name!r} with role {role!r}", timeout)

    def focused_control(self):
        """The control that has the keyboard focus, or None."""
        matches = [c for c in self.controls() if c.focused]
        return matches[0] if matches else None

    def window_titled(self, prefix):
        """The program's shown window whose title starts with prefix, or None."""
        windows = self.session.find_windows(pid=self.pid, name=f"^{re.escape(prefix)}")
        return windows[0] if windows else None

    def message_box(self, timeout=DEFAULT_TIMEOUT, roles=("alert", "dialog")):
        """Waits for an open message box (one of these roles) and returns it; a question a
        dialog asks is an alert, while the dialog itself has the role dialog."""

        def box():
            for role in roles:
                boxes = self.controls(role=role)
                if boxes:
                    return MessageBox(self, boxes[0].node)
            return None

        return wait_until(box, "a message box", timeout)

    def has_message_box(self):
        return bool(self.controls(role="alert") or self.controls(role="dialog"))

    def stop(self):
        _end(self.process)


# The program isolates each reader's name in the texts that name readers (U+2068 FIRST STRONG
# ISOLATE ... U+2069 POP DIRECTIONAL ISOLATE), so that no name turns the text around it. They
# are invisible: the tests compare what a user reads, without them.
_ISOLATES = str.maketrans("", "", "\u2068\u2069")


class Control:
    """A control found through AT-SPI; every property reads the live value."""

    def __init__(self, node):
        self.node = node

    def _fresh(self):
        self.node.clear_cache()
        return self.node

    @property
    def name(self):
        return self._fresh().name

    @property
    def role(self):
        return self._fresh().getRoleName()

    @property
    def description(self):
        """What a screen reader reads after the name, without the names' isolates."""
        return self._fresh().description.translate(_ISOLATES)

    def text(self):
        """The text of an edit, or the value shown by a spin box."""
        node = self._fresh()
        try:
            with warnings.catch_warnings():  # pyatspi calls a deprecated libatspi getter
                warnings.simplefilter("ignore", DeprecationWarning)
                return node.queryText().getText(0, -1)
        except NotImplementedError:
            return node.name

    def _has(self, state_name):
        pyatspi = _pyatspi()
        return self._fresh().getState().contains(getattr(pyatspi, state_name))

    @property
    def enabled(self):
        return self._has("STATE_ENABLED")

    @property
    def checked(self):
        return self._has("STATE_CHECKED")

    @property
    def focused(self):
        return self._has("STATE_FOCUSED")

    @property
    def read_only(self):
        # Qt marks a read-only line edit both "editable" and "read only"; the latter decides.
        return self._has("STATE_READ_ONLY")

    def children(self):
        node = self._fresh()
        return [Control(node.getChildAtIndex(i)) for i in range(node.childCount)]

    def __repr__(self):
        return f"<{self.role} {self.name!r}>"


class MessageBox(Control):
    def __init__(self, program, node):
        super().__init__(node)
        self.program = program

    @property
    def title(self):
        return self.name

    def texts(self):
        """The texts of the box's labels, in order."""
        return [label.name or label.text() for label in self.program.controls(role="label", root=self.node)]

    def text(self):
        """The box's message (its labels' texts joined by newlines, empty ones skipped)."""
        return "\n".join(text for text in self.texts() if text)

    def buttons(self):
        return [button.name for button in self.program.controls(role="push button", root=self.node)]

    def close(self, key="Return", reactivate=None):
        """Presses a key (Enter by default) in the box and waits until it is gone.

        Without a window manager nothing gives the X focus back to the main window after a
        box; pass reactivate=WINDOW_ID to do what a window manager would."""
        self.program.session.key(key)
        wait_until(lambda: not self.program.has_message_box(), "the message box to close")
        if reactivate is not None:
            self.program.session.focus_window(reactivate)


_pyatspi_module = None
_atspi_address = None


def _pyatspi(session=None):
    """pyatspi, connected to the session's accessibility bus on first use. libatspi takes
    the bus from the process's environment once and keeps it: a test process has one
    session whose controls it reads."""
    global _pyatspi_module, _atspi_address
    if session is not None and session.atspi_address != _atspi_address:
        if _atspi_address is not None:
            raise HarnessError("pyatspi stays on the first session's bus: one session a test process")
        os.environ["AT_SPI_BUS_ADDRESS"] = _atspi_address = session.atspi_address
    if _pyatspi_module is None:
        if _atspi_address is None:
            raise HarnessError("no session's accessibility bus to read yet")
        with warnings.catch_warnings():  # gi's import hooks warn on Python 3.11
            warnings.simplefilter("ignore")
            import pyatspi

        _pyatspi_module = pyatspi
    return _pyatspi_module


# -- unittest glue --------------------------------------------------------------

PROGRAM = None  # the program's path, given to main()


def artifacts_folder():
    """Where screenshots of failures are kept."""
    return os.environ.get("VANTREL_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))


class ProgramTest(unittest.TestCase):
    """One private session for the test class; a fresh program for each test.

    self.session, self.program (a Program) and self.window (its main window id) are set
    for each test. On failure a screenshot and the program's output are kept."""

    program_path = None  # the program to test; the one given to main() when None
    window_manager = False
    window_title = None
    program_args = ()
    program_env = None  # more of the program's environment

    @classmethod
    def setUpClass(cls):
        cls.session = Session(window_manager=cls.window_manager)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def before_program(self):
        """Runs in setUp before the program starts: a clipboard reader that a test starts
        here has run since before the program, as one started with the desktop has."""

    def setUp(self):
        self.before_program()
        self.program = self.session.start_program([self.program_path or PROGRAM, *self.program_args],
                                                  env=self.program_env)
        self.addCleanup(self.program.stop)
        # Clean-ups run last first: this one sees the failing window before the program stops.
        self.addCleanup(self._report_if_failed, self._problem_count())
        self.window = self.program.wait_window(self.window_title, timeout=START_TIMEOUT)
        if not self.window_manager:
            # Without a window manager nothing activates a new window.
            self.session.focus_window(self.window)

    def run(self, result=None):
        self._result = result if result is not None else self.defaultTestResult()
        return super().run(self._result)

    def _problem_count(self):
        return len(self._result.failures) + len(self._result.errors)

    def _report_if_failed(self, problems_before):
        if self._problem_count() == problems_before:
            return
        print(f"\n--- output of the program in {self.id()} ---\n{self.program.output()}", file=sys.stderr)
        folder = artifacts_folder()
        os.makedirs(folder, exist_ok=True)
        path = self.session.screenshot(os.path.join(folder, f"{self.id()}.png"))
        print(f"screenshot of the screen at the failure: {path}", file=sys.stderr)


def main(skipped_status=None):
    """Entry point of a test script: argv[1] (or $VANTREL_PROGRAM) is the program to test.
    With skipped_status (CTest's SKIP_RETURN_CODE), a run that skipped tests and had no
    failure exits with it rather than 0: it is reported as skipped, not as passed."""
    global PROGRAM
    args = sys.argv[1:]
    if args and not args[0].startswith("-"):
        PROGRAM = os.path.abspath(args.pop(0))
    else:
        PROGRAM = os.environ.get("VANTREL_PROGRAM")
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        sys.exit(f"usage: {sys.argv[0]} PATH_TO_PROGRAM [unittest options] (got {PROGRAM!r})")
    run = unittest.main(argv=[sys.argv[0], *args], verbosity=2, exit=skipped_status is None)
    if not run.result.wasSuccessful():
        sys.exit(1)
    sys.exit(skipped_status if run.result.skipped else 0)


# -- driving controls through AT-SPI -----------------------------------------------

def set_text(control, text):
    """Replaces the text of an edit or spin box, as typing it would (no focus change)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        if not control.node.queryEditableText().setTextContents(text):
            raise HarnessError(f"{control!r} did not take the text {text!r}")


def focus(control):
    """Gives a control the keyboard focus, as clicking or tabbing into it would."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        taken = control.node.queryComponent().grabFocus()
    if not taken:
        raise HarnessError(f"{control!r} did not take the focus")
    wait_until(lambda: control.focused, f"{control!r} to have the focus")


def press(control):
    """Presses a button or a radio button (its first action)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        pressed = control.node.queryAction().doAction(0)
    if not pressed:
        raise HarnessError(f"{control!r} could not be pressed")
