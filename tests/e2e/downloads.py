"""The download managers of the end-to-end tests, and what they download from: a real aria2
and a real web server (python3 -m http.server), each on 127.0.0.1 on a free port, started
on a harness.Session with its private HOME and ended with it (or by stop()).

    server = downloads.WebServer(session, files)     # files: {name: bytes}
    aria2 = downloads.Aria2(session)                 # port and secret in ~/.aria2/aria2.conf
    aria2.downloads()                                # every download it holds, oldest first
    kget = downloads.KGet(session)                   # KGet on the session's bus, a new profile
    kget.transfers()                                 # every transfer it holds, in its order

The secret goes to aria2 in a configuration file, never on a command line."""

import json
import os
import secrets
import shutil
import signal
import socket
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

    def call(self, method, *params):
        body = json.dumps({"jsonrpc": "2.0", "id": "test", "method": method,
                           "params": [f"token:{self.secret}", *params]}).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/jsonrpc", data=body,
                                         headers={"Content-Type": "application/json"})
        with _no_proxy().open(request, timeout=10) as answer:
            return json.loads(answer.read())["result"]

    def downloads(self):
        """Every download aria2 holds: the stopped ones, oldest first, then the active and
        the waiting ones; each with its status, error message, URI and file."""
        keys = ["gid", "status", "errorMessage", "files"]
        found = (self.call("aria2.tellStopped", 0, 100000, keys)
                 + self.call("aria2.tellActive", keys)
                 + self.call("aria2.tellWaiting", 0, 100000, keys))
        return [{"status": item["status"], "error": item.get("errorMessage", ""),
                 "uri": item["files"][0]["uris"][0]["uri"], "path": item["files"][0]["path"]}
                for item in found]

    def stop(self):
        harness._end(self.process)

    def freeze(self):
        """Stops the process: its port still takes connections, and nothing answers."""
        os.kill(self.process.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self.process.pid, signal.SIGCONT)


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
            wait_until(self._answers, "KGet to answer on /KGet", timeout=30)
        else:
            wait_until(self._owned, "KGet on the bus", timeout=30)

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
