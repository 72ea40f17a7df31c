"""The download managers of the end-to-end tests, and what they download from: a real aria2
and a real web server (python3 -m http.server), each on 127.0.0.1 on a free port, started
on a harness.Session with its private HOME and ended with it (or by stop()).

    server = downloads.WebServer(session, files)     # files: {name: bytes}
    aria2 = downloads.Aria2(session)                 # port and secret in ~/.aria2/aria2.conf
    aria2.downloads()                                # every download it holds, oldest first

The secret goes to aria2 in a configuration file, never on a command line."""

import json
import os
import secrets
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
