"""The download managers of the end-to-end tests, and what they download from: a real aria2
and a real web server (python3 -m http.server), each on 127.0.0.1 on a free port, started
on a harness.Session with its private HOME and ended with it (or by stop()).

    server = downloads.WebServer(session, files)     # files: {name: bytes}
    aria2 = downloads.Aria2(session)                 # port and secret in ~/.aria2/aria2.conf
    aria2.downloads()                                # every download it holds, oldest first
    uget = downloads.UGet(session)                   # on 127.0.0.1:14777: see private_network()
    uget.uris()                                      # the links of every download it holds

The secret goes to aria2 in a configuration file, never on a command line."""

import fcntl
import json
import os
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
from harness import wait_until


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
        wait_until(uget_listens, "uGet to listen", timeout=30)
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
