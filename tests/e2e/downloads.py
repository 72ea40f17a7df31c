"""The download managers of the end-to-end tests, and what they download from: a real aria2
and a real web server (python3 -m http.server), each on 127.0.0.1 on a free port, started
on a harness.Session with its private HOME and ended with it (or by stop()).

    server = downloads.WebServer(session, files)     # files: {name: bytes}
    aria2 = downloads.Aria2(session)                 # port and secret in ~/.aria2/aria2.conf
    aria2.downloads()                                # every download it holds, oldest first
    uget = downloads.UGet(session)                   # on 127.0.0.1:14777: see private_network()
    uget.uris()                                      # the links of every download it holds
    kget = downloads.KGet(session)                   # KGet on the session's bus, a new profile
    kget.transfers()                                 # every transfer it holds, in its order

The secret goes to aria2 in a configuration file, never on a command line."""

import fcntl
import json
import os
import re
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import sys
import urllib.error
import urllib.request

import harness
import mainwindow
from harness import wait_until

# How long a download manager the test starts may take to answer: KGet took over 30 s on two
# busy cores.
STARTUP_TIMEOUT = 90


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _no_proxy():
    return urllib.request.build_opener(urllib.request.ProxyHandler({}))


class WebServer:
    """Serves a folder of files on 127.0.0.1."""

    def __init__(self, session, files):
        self.folder = os.path.join(session.workdir, f"served-{free_port()}")
        os.makedirs(self.folder)
        for name, content in files.items():
            self.put(name, content)
        self.port = free_port()
        self.process = session.spawn("http-server", [
            sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
            "--directory", self.folder])
        wait_until(self._answers, "the web server to answer", timeout=20)

    def _answers(self):
        try:
            with _no_proxy().open(self.url(""), timeout=2):
                return True
        except (urllib.error.URLError, OSError):
            return False

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def put(self, name, content):
        with open(os.path.join(self.folder, name), "wb") as file:
            file.write(content)


class Aria2:
    """aria2c with JSON-RPC on, reading the aria2.conf it is given: by default the one in the
    session's HOME (~/.aria2/aria2.conf), as a user's aria2 does. With conf_path elsewhere the
    HOME's configuration holds only what home_conf says."""

    def __init__(self, session, port=None, secret=None, conf_path=None, home_conf=None,
                 settings=None):
        self.session = session
        self.port = port or free_port()
        self.secret = secret if secret is not None else secrets.token_hex(12)
        self.folder = os.path.join(session.workdir, f"aria2-{self.port}")
        os.makedirs(self.folder, exist_ok=True)
        home_path = os.path.join(session.workdir, ".aria2", "aria2.conf")
        self.conf_path = conf_path or home_path
        self._write(self.conf_path, {
            "enable-rpc": "true", "rpc-listen-port": self.port, "rpc-secret": self.secret,
            "dir": self.folder,
            # Completion follows the queue, so that the order of the stopped downloads is
            # the order the links were handed in.
            "max-concurrent-downloads": 1, "max-tries": 1, "quiet": "true", **(settings or {})})
        if self.conf_path != home_path:
            self._write(home_path, home_conf or {})
        self.start()

    @staticmethod
    def _write(path, settings):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as conf:
            conf.writelines(f"{key}={value}\n" for key, value in settings.items())

    def start(self):
        argv = ["aria2c"]
        if self.conf_path != os.path.join(self.session.workdir, ".aria2", "aria2.conf"):
            argv.append(f"--conf-path={self.conf_path}")
        self.process = self.session.spawn(f"aria2-{self.port}", argv)
        wait_until(lambda: self._version(), "aria2 to answer", timeout=20)

    def _version(self):
        try:
            return self.call("aria2.getVersion")
        except (urllib.error.URLError, OSError):
            return None

    def call(self, method, *params, token=True):
        """aria2's answer to the method; the secret goes first unless token is false
        (system.multicall takes it in each of its calls)."""
        body = json.dumps({"jsonrpc": "2.0", "id": "test", "method": method,
                           "params": [f"token:{self.secret}"] * token + [*params]}).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/jsonrpc", data=body,
                                         headers={"Content-Type": "application/json"})
        with _no_proxy().open(request, timeout=10) as answer:
            return json.loads(answer.read())["result"]

    def downloads(self):
        """Every download aria2 holds: the stopped ones, oldest first, then the active and
        the waiting ones; each with its status, error message, URI and file."""
        keys = ["gid", "status", "errorMessage", "files"]
        token = f"token:{self.secret}"
        # In one request, which aria2 answers at once: asked one after another, a download
        # that moves on between the asks is missed.
        stopped, active, waiting = self.call("system.multicall", [
            {"methodName": "aria2.tellStopped", "params": [token, 0, 100000, keys]},
            {"methodName": "aria2.tellActive", "params": [token, keys]},
            {"methodName": "aria2.tellWaiting", "params": [token, 0, 100000, keys]}],
            token=False)
        found = stopped[0] + active[0] + waiting[0]
        return [{"status": item["status"], "error": item.get("errorMessage", ""),
                 "uri": item["files"][0]["uris"][0]["uri"], "path": item["files"][0]["path"]}
                for item in found]

    def stop(self):
        harness._end(self.process)

    def kill(self):
        """Ends aria2 at once: asked to stop, it takes links still while it shuts down."""
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()

    def freeze(self):
        """Stops the process: its port still takes connections, and nothing answers."""
        os.kill(self.process.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self.process.pid, signal.SIGCONT)


UGET_PORT = 14777  # fixed: where uget-gtk finds the uGet that runs


def private_network(argv):
    """Runs this test script again in a network namespace of its own, with its loopback up, so
    that uGet's fixed port, the web server and the program under test are the script's alone
    while other tests run beside it (X, D-Bus and AT-SPI are on sockets in the file system).
    Returns when it runs there; where no namespace can be made, on the machine's network."""
    if os.environ.get("VANTREL_E2E_PRIVATE_NETWORK") == "1":
        _loopback_up()
        return
    env = dict(os.environ, VANTREL_E2E_PRIVATE_NETWORK="1")
    for unshare in (["unshare", "--net"], ["unshare", "--user", "--map-current-user", "--net"]):
        if subprocess.run([*unshare, "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            os.execvpe(unshare[0], [*unshare, sys.executable, *argv], env)
    print("no network namespace: uGet's port is the machine's", file=sys.stderr)


def _loopback_up():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(control, siocgifflags, request))[1]
        fcntl.ioctl(control, siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))


def uget_listens():
    try:
        with socket.create_connection(("127.0.0.1", UGET_PORT), timeout=2):
            return True
    except OSError:
        return False


class UGet:
    """uGet on the session's display, downloading into its default folder: the session's HOME
    on a new profile (its list of downloads is removed on the first start). Settings go into
    its Setting.json; by default its clipboard monitor is off. (uget-gtk has no --quit; quit
    through its menu, uGet 2.2.3 answered the call only seconds later, and then crashed.)"""

    def __init__(self, session, settings=None):
        self.session = session
        folder = os.path.join(session.env["XDG_CONFIG_HOME"], "uGet")
        os.makedirs(folder, exist_ok=True)
        shutil.rmtree(os.path.join(folder, "category"), ignore_errors=True)
        self.list_path = os.path.join(folder, "category", "0000.json")
        # uGet takes every setting left out as off.
        with open(os.path.join(folder, "Setting.json"), "w") as file:
            json.dump({"UserInterface": {"ExitConfirmation": False},
                       "Clipboard": {"monitor": False}, **(settings or {})}, file)
        self.start()

    def start(self):
        if uget_listens():
            raise harness.HarnessError(f"a uGet already listens on {UGET_PORT}")
        self.process = self.session.spawn("uget", ["uget-gtk"])
        wait_until(uget_listens, "uGet to listen", timeout=STARTUP_TIMEOUT)
        self._menu = {}
        # Found now: while uGet adds and downloads, walking its accessible tree takes long.
        self._menu_item("Save all settings")

    def _menu_item(self, name):
        """An item of uGet's menus, looked for until uGet shows it on the AT-SPI bus."""
        if name not in self._menu:
            import readers  # uGet's menus, as its clipboard monitor's test finds them

            def find():
                try:
                    return readers.UGet._menu_item(self, name)
                except harness.HarnessError:
                    if self.process.poll() is not None:
                        raise
                    return None

            self._menu[name] = wait_until(find, f"uGet's menu item {name!r}", timeout=30)
        return self._menu[name]

    def uris(self):
        """The link of every download uGet holds, in its list's order, as "Save all settings"
        writes it."""
        try:
            os.remove(self.list_path)
        except FileNotFoundError:
            pass
        try:
            self._menu_item("Save all settings").queryAction().doAction(0)
        except Exception:  # noqa: BLE001 - a busy uGet answers the call late; it saves anyway
            pass
        # The save runs after the action returns.
        return wait_until(lambda: (lambda saved: None if saved is None else [saved])(self._saved()),
                          "uGet to save its list", timeout=40)[0]

    def _saved(self):
        try:
            with open(self.list_path) as file:
                return [item["info"]["common"]["uri"] for item in json.load(file)["children"]]
        except (OSError, ValueError, KeyError):
            return None

    def stop(self):
        """Ends uGet at once, as a crash would: its list is not saved."""
        if self.process.poll() is None:
            harness._end(self.process, grace=0)  # uGet takes no notice of SIGTERM
        wait_until(lambda: not uget_listens(), "uGet's port to close", timeout=10)


class KGet:
    """KDE's KGet on the session's bus, as its user starts it, on a profile of its own: no
    list of transfers, an empty download folder (~/Downloads, where it downloads). Its
    configuration says it ran before, so that it asks nothing (first_run=True leaves it
    asking, in a box, whether it should be Konqueror's download manager, before it puts /KGet
    on the bus). settings are more lines of its kgetrc: {group: {key: value}}."""

    SERVICE = "org.kde.kget"

    def __init__(self, session, first_run=False, settings=None):
        self.session = session
        self.folder = os.path.join(session.workdir, "Downloads")
        config = os.path.join(session.env["XDG_CONFIG_HOME"], "kgetrc")
        shutil.rmtree(os.path.join(session.env["XDG_DATA_HOME"], "kget"), ignore_errors=True)
        shutil.rmtree(self.folder, ignore_errors=True)
        groups = {**({} if first_run else {"Internal": {"FirstRun": "false"}}), **(settings or {})}
        with open(config, "w") as conf:
            for group, entries in groups.items():
                conf.write(f"[{group}]\n" + "".join(f"{key}={value}\n"
                                                    for key, value in entries.items()))
        self._bus = None
        self.start(wait=not first_run)

    @property
    def bus(self):
        if self._bus is None:
            from gi.repository import Gio
            self._bus = Gio.DBusConnection.new_for_address_sync(
                self.session.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        return self._bus

    def call(self, path, interface, method, signature=None, *args, reply="()"):
        from gi.repository import Gio, GLib
        parameters = GLib.Variant(signature, args) if signature else None
        answer = self.bus.call_sync(self.SERVICE, path, interface, method, parameters,
                                    GLib.VariantType(reply), Gio.DBusCallFlags.NO_AUTO_START,
                                    10000, None)
        return answer.unpack()

    def start(self, wait=True):
        self.process = self.session.spawn("kget", ["kget"])
        if wait:
            wait_until(self._answers, "KGet to answer on /KGet", timeout=STARTUP_TIMEOUT)
        else:
            wait_until(self._owned, "KGet on the bus", timeout=STARTUP_TIMEOUT)

    def _owned(self):
        from gi.repository import Gio, GLib
        return self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner",
                                  GLib.Variant("(s)", (self.SERVICE,)), GLib.VariantType("(b)"),
                                  Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]

    def answers(self):
        """Whether /KGet is on the bus."""
        return self._answers()

    def _answers(self):
        try:
            self.call("/KGet", "org.kde.kget.main", "transfers", reply="(a{sv})")
            return True
        except Exception:  # not on the bus yet
            return False

    def transfers(self):
        """Every transfer KGet holds, in the order it got them: its source, status and file."""
        from xml.etree import ElementTree
        xml = self.call("/KGet/Transfers", "org.freedesktop.DBus.Introspectable", "Introspect",
                        reply="(s)")[0]
        numbers = sorted(int(node.get("name")) for node in ElementTree.fromstring(xml)
                         .findall("node") if node.get("name", "").isdigit())
        found = []
        for number in numbers:
            path = f"/KGet/Transfers/{number}"

            def ask(method, reply):
                return self.call(path, "org.kde.kget.transfer", method, reply=reply)[0]

            found.append({"source": ask("source", "(s)"), "status": ask("status", "(i)"),
                          "dest": ask("dest", "(s)")})
        return found

    def freeze(self):
        """Stops the process: it is on the bus still, and nothing answers."""
        os.kill(self.process.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self.process.pid, signal.SIGCONT)

    def quit(self):
        """Quits as its user does (File, Quit): it keeps its list of transfers for its next run."""
        self.call("/MainApplication", "org.qtproject.Qt.QCoreApplication", "quit")
        self.process.wait(20)
        self._bus = None

    def stop(self):
        harness._end(self.process)


class ManagerWindow:
    """What a test of a download manager reads and does in the window, mixed into a
    harness.ProgramTest: each line's description, the summary, and the manager's entry of the
    drop-down chosen."""

    def descriptions(self):
        return mainwindow.descriptions(self.program)

    def last_words(self):
        """What each line says of the manager: the last line of its description."""
        return [text.splitlines()[-1] for text in self.descriptions()]

    def summary(self):
        return mainwindow.summary(self.program)

    def wait_for_summary(self, pattern, timeout=60):
        try:
            wait_until(lambda: re.fullmatch(pattern, self.summary()),
                       f"a summary matching {pattern!r}", timeout=timeout)
        except AssertionError:
            # Shows what it says, and what the lines not downloaded say.
            self.assertRegex(self.summary(), f"^{pattern}$",
                             [text for text in self.last_words() if "скачано" not in text])
            raise

    def wait_for_batch(self, size, timeout=60):
        from mainwindow import COPY, LINKS
        copy = self.program.control(COPY, role="push button")
        links = self.program.control(LINKS, role="list")
        wait_until(lambda: links._fresh().childCount == size and copy.enabled,
                   f"{size} links made", timeout=timeout)

    def offer_missed_again(self):
        self.session.key("ctrl+l")  # to the list
        self.session.key("ctrl+shift+r")

    def choose(self, manager):
        choose_manager(self.session, self.program, manager)


def choose_manager(session, program, manager, timeout=60):
    """Picks the manager in the program's drop-down by typing its first letter, once it was
    found; the focus starts in the URL field."""
    from mainwindow import DOWNLOAD_MANAGER, labelled
    chooser = labelled(program, DOWNLOAD_MANAGER, "combo box")
    session.key("shift+Tab")  # from the URL field, the first, to the last
    wait_until(lambda: chooser.focused, "the focus in the drop-down")

    def picked():
        # One that wants a secret asks for it in a box as soon as it is chosen: no more
        # letters then, they would go into the box.
        return chooser.name == manager or program.has_message_box()

    def chosen():
        if picked():
            return True
        session.key(manager[0].lower())
        try:
            return wait_until(picked, manager, timeout=1)
        except AssertionError:
            return False  # not found yet

    wait_until(chosen, f"{manager} to be found and chosen", timeout=timeout)
