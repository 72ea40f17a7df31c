"""Runs bench_batch against each kind of clipboard reader, one after another, and prints side
by side how fast a batch goes and how many of its links each reader received:

- nobody reading, on a private Xvfb: 9999 links after a first press (and the list holding a
  million links);
- nobody reading, the first press after start: 9999 links, with the wait for pollers
  that the first press of the program's life makes once;
- CopyQ, a watcher; Diodon, a history that asks for the text before the formats; a reader
  that starts a new process for every change (a watcher, then xsel); parcellite, polling
  every half second; uGet, polling every 2 s; a reader that takes the clipboard over
  after each read (tests/e2e/keeper.py): 40 links each, after one link that makes the
  reader known to the batch;
- uGet started before the program, with no link made first: the first batch, 10 links;
- Klipper, KDE Plasma's clipboard history, on Xvfb: 40 links after one;
- on a headless sway with XWayland: nobody reading, 9999 links, and `wl-paste --watch`,
  40 links after one;
- the same on a headless sway with no X server, where the program runs on Wayland. A key
  from a virtual keyboard (wtype) before the press gives it the input serial a Wayland
  client needs to set the clipboard;
- the same on a headless KWin, with XWayland and with no X server: nobody reading, one and
  two `wl-paste --watch`, and Klipper on Wayland. With XWayland the press waits until KWin
  has made the window active (KWin bridges only an active X11 window's clipboard); with no
  X server the program sets the clipboard through KWin's data control, which needs no input;
- on a headless mutter (GNOME's compositor), with XWayland and with no X server: nobody
  reading, 9999 links, and `wl-paste --watch`, which mutter does not serve (it offers no
  data control; the row says so). With no X server mutter takes a selection only from the
  client with the keyboard focus, which a headless mutter gives nobody: the row then says
  that it refused the program's selection.

Only the batch's own links count as received: http://example.com/files/part0001.rar to
part0040.rar (the one before is part0000.rar), or to part0010.rar.

sway refuses to run as root, and the buses and the XWayland a compositor starts take only
their own user: started as root, the script runs its Wayland part again as the user nobody,
as the Wayland tests do, and takes the figures back from it.

    bench_batch.py PATH_TO_BENCH_BATCH [--only READER ...] [--reader-log] [--json PATH]

--reader-log shows, after each batch, what the program learned of the clipboard's readers;
--json writes the rows to a file as well (bench/compare reads them).
"""

import argparse
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")
sys.path.insert(0, E2E)
sys.dont_write_bytecode = True  # nothing of the run is left in the checkout
import compositors  # noqa: E402
import harness  # noqa: E402
import readers  # noqa: E402

BASE_URL = "http://example.com/files/"
BATCH = 40  # links a batch where a reader reads them
ALONE = 9999  # links a batch where nobody reads them
# Bounds on a run of bench_batch: a reader that held each link for a second would take
# hours over 9999 of them, and uGet takes 2 s a link.
BATCH_TIMEOUT = 300
ALONE_TIMEOUT = 120
# mutter reads the text of every change itself, and a build that waits for that read takes
# 10 to 20 ms a link.
ALONE_TIMEOUT_MUTTER = 400

FIRST_BATCH = 10  # links of uGet's first batch, with no link before

# The readers of the clipboard tried behind a Wayland compositor, each a list of what to
# start: "watcher" is a `wl-paste --watch`, "clipman" clipman in its documented setup,
# "klipper" Klipper on the Wayland display.
WAYLAND_SETUPS = {
    "wl-paste": ("wl-paste --watch", ["watcher"]),
    "wl-paste-2": ("two wl-paste --watch", ["watcher", "watcher"]),
    "wl-paste-3": ("three wl-paste --watch", ["watcher", "watcher", "watcher"]),
    "clipman": ("clipman", ["clipman"]),
    "clipman-wl-paste": ("clipman and wl-paste --watch", ["clipman", "watcher"]),
    "klipper": ("Klipper", ["klipper"]),
}
# The compositors (keys of compositors.COMPOSITORS), as the table names them, and the setups
# tried behind each. Each has a row with nobody reading, named after it, and one for each
# setup, named after the setup (on KWin and mutter after both: kwin-klipper); each again
# with no X server (the name with -no-x).
COMPOSITORS = {
    "sway": ("sway", ["wl-paste", "wl-paste-2", "wl-paste-3", "clipman", "clipman-wl-paste"]),
    "kwin": ("KWin", ["wl-paste", "wl-paste-2", "klipper"]),
    "mutter": ("mutter", ["wl-paste"]),
}


def wayland_row_name(compositor, setup, xwayland):
    """The name --only takes for a row behind the compositor (setup None: nobody reading)."""
    name = compositor if setup is None else setup if compositor == "sway" else f"{compositor}-{setup}"
    return name if xwayland else f"{name}-no-x"


WAYLAND_READERS = [wayland_row_name(compositor, setup, xwayland)
                   for compositor, (_, setups) in COMPOSITORS.items()
                   for xwayland in (True, False) for setup in [None, *setups]]
READERS = ["x11", "first-press", "copyq", "diodon", "process-per-change", "parcellite", "uget",
           "uget-first", "keeper", "klipper", *WAYLAND_READERS]


def link(number):
    return f"{BASE_URL}part{number:04d}.rar"


def batch_links(size):
    return {link(number) for number in range(1, size + 1)}


class Failed(Exception):
    pass


class Refused(Failed):
    """The compositor took no link from the program: the batch ended with its box."""


class Bench:
    def __init__(self, path, reader_log):
        self.path = path
        self.reader_log = reader_log

    def run(self, session, *args, before_press=None, timeout=BATCH_TIMEOUT):
        """Runs bench_batch on the session's display; returns what it printed. before_press,
        given the running process, returns once the program may press Copy (bench_batch
        then waits for a line on stdin: --wait-for-focus)."""
        env = dict(session.env)
        if session.qt_platform:
            env["QT_QPA_PLATFORM"] = session.qt_platform
        if self.reader_log:
            env["QT_LOGGING_RULES"] = os.environ.get("VANTREL_LOG_RULES", "vantrel.readers.debug=true")
        process = subprocess.Popen([self.path, *args], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True, preexec_fn=harness._die_with_parent)
        try:
            if before_press:
                before_press(process)
            out, err = process.communicate("go\n" if before_press else "", timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failed(f"bench_batch {' '.join(args)} still ran after {timeout} s") from None
        finally:
            harness._end(process)
        if self.reader_log and err.strip():
            print(f"  reader log of bench_batch {' '.join(args)}:")
            print("\n".join("    " + line for line in err.strip().splitlines()))
        if process.returncode == 2 and "ended with a box" in err:
            raise Refused(err.strip()[-2000:])
        if process.returncode != 0:
            raise Failed(f"bench_batch {' '.join(args)} exited with {process.returncode}: "
                         f"{err.strip()[-2000:]}")
        print("  " + out.strip())
        return out

    def batch(self, session, links, warm_up=False, before_press=None, timeout=BATCH_TIMEOUT):
        """Times one batch; returns its milliseconds a link."""
        args = (["--warm-up"] if warm_up else []) + (["--wait-for-focus"] if before_press else [])
        out = self.run(session, *args, str(links), before_press=before_press, timeout=timeout)
        found = re.search(r"batch of (\d+) links: ([\d.]+) s, ([\d.]+) ms a link", out)
        if not found or int(found[1]) != links:
            raise Failed(f"bench_batch printed {out!r}")
        return float(found[3])


def row(reader, links, ms, received):
    return {"reader": reader, "links": links, "ms": ms, "received": received}


def received(links, size=BATCH):
    """How many of the batch's links are among these, as the table shows it."""
    return f"{len(batch_links(size) & set(links))} of {size}"


def settled(read, what, quiet=5.0, timeout=60.0, size=BATCH):
    """Polls a reader's store until it holds every link of the batch, or until what it holds
    of them has not changed for quiet seconds; returns what it holds then."""
    wanted = batch_links(size)
    deadline = time.monotonic() + timeout
    held, since = None, time.monotonic()
    while True:
        try:
            now_held = wanted & set(read())
        except (harness.HarnessError, OSError, ValueError, sqlite3.Error):  # not there yet, or being written
            now_held = held
        if now_held != held:
            held, since = now_held, time.monotonic()
        if held == wanted or time.monotonic() - since >= quiet:
            return held or set()
        if time.monotonic() >= deadline:
            print(f"  {what} still changed after {timeout:g} s")
            return held or set()
        time.sleep(0.25)


# -- the readers on Xvfb ----------------------------------------------------------------

def x11_nobody(bench, notes):
    with harness.Session() as session:
        # After the first press, which waits once for pollers (the row below).
        ms = bench.batch(session, ALONE, warm_up=True, timeout=ALONE_TIMEOUT)
        notes.append("the list: " + bench.run(session, "--memory").strip())
    return row("nobody, X11 (Xvfb)", ALONE, ms, "n/a")


def first_press(bench):
    # The program has seen no reader yet: the first press of its life waits for pollers once
    # before its second link.
    with harness.Session() as session:
        ms = bench.batch(session, ALONE, timeout=ALONE_TIMEOUT)
        return row("nobody, X11, first press after start", ALONE, ms, "n/a")


def copyq(bench):
    with harness.Session() as session:
        reader = readers.CopyQ(session)
        reader.run("config", "maxitems", "1000")
        ms = bench.batch(session, BATCH, warm_up=True)
        # One call for the whole history: CopyQ stores each item through a process of its
        # own, and reading them one by one would compete with that.
        return row("CopyQ", BATCH, ms, received(settled(reader.history, "CopyQ's history")))


def diodon(bench):
    with harness.Session() as session:
        reader = readers.Diodon(session)
        ms = bench.batch(session, BATCH, warm_up=True)
        return row("Diodon (text first)", BATCH, ms, received(settled(reader.texts, "Diodon's history")))


def process_per_change(bench):
    with harness.Session() as session:
        reader = readers.ProcessPerChange(session)
        ms = bench.batch(session, BATCH, warm_up=True)
        return row("process per change (watcher, xsel)", BATCH, ms,
                   received(settled(reader.texts, "what xsel read")))


def parcellite(bench):
    with harness.Session() as session:
        reader = readers.Parcellite(session)
        ms = bench.batch(session, BATCH, warm_up=True)
        return row("parcellite", BATCH, ms, received(reader.stored(link(BATCH))))


def uget(bench):
    with harness.Session() as session:
        reader = readers.UGet(session)
        ms = bench.batch(session, BATCH, warm_up=True)
        return row("uGet", BATCH, ms, received(reader.stored(link(BATCH))))


def keeper(bench):
    with harness.Session() as session:
        reader = readers.Keeper(session)
        ms = bench.batch(session, BATCH, warm_up=True)
        return row("a reader that takes the clipboard over (X11)", BATCH, ms,
                   received(settled(reader.texts, "what the keeper kept")))


def klipper(bench):
    with harness.Session() as session:
        reader = readers.Klipper(session)
        ms = bench.batch(session, BATCH, warm_up=True)
        return row("Klipper (X11)", BATCH, ms, received(settled(reader.history, "Klipper's history")))


def uget_first(bench):
    with harness.Session() as session:
        reader = readers.UGet(session)  # has looked at another owner's clipboard, no link
        ms = bench.batch(session, FIRST_BATCH)
        return row("uGet, first batch after start", FIRST_BATCH, ms,
                   received(reader.stored(link(FIRST_BATCH)), FIRST_BATCH))


# -- the readers behind a Wayland compositor ----------------------------------------------

def focused_by_sway(session):
    """Returns a before_press for bench_batch --wait-for-focus: XWayland's clipboard is
    bridged to Wayland's only while one of its windows has the keyboard focus."""

    def wait(process):
        def focused():
            if process.poll() is not None:
                return True  # what it says comes with its exit status
            return any(view["focused"] for view in session.views() if view["pid"] == process.pid)

        harness.wait_until(focused, "sway to focus the window of bench_batch", timeout=20)

    return wait


def focused_with_a_key(session):
    """Returns a before_press that waits for the focus and then presses Shift on a virtual
    keyboard: on Wayland the program sets the clipboard with the serial of that input."""
    focused = focused_by_sway(session)

    def wait(process):
        focused(process)
        session.key("Shift_L")

    return wait


def active_on_xwayland(session):
    """Returns a before_press that waits until the compositor has made the window of
    bench_batch the active X11 window (KWin bridges only that window's clipboard; mutter
    bridges any, and activates a new window as a desktop does)."""

    def wait(process):
        def active():
            if process.poll() is not None:
                return True
            result = session._run(["xdotool", "getactivewindow", "getwindowpid"], timeout=5)
            return result.returncode == 0 and result.stdout.strip() == str(process.pid)

        harness.wait_until(active, "the window of bench_batch to be active", timeout=20)

    return wait


def before_press(session):
    """What bench_batch waits for before its press, on the session's compositor."""
    if session.compositor == "sway":
        return focused_by_sway(session) if session.xwayland else focused_with_a_key(session)
    return active_on_xwayland(session) if session.xwayland else None


def unwatchable(session):
    """Why `wl-paste --watch` cannot watch this compositor's clipboard, or None: it needs
    wlroots' data control, which mutter does not offer."""
    try:
        result = session._run(["wl-paste", "--watch", "true"], timeout=3)
    except subprocess.TimeoutExpired:
        return None  # it watches
    print(f"  wl-paste --watch: {result.stderr.strip() or f'exit {result.returncode}'}")
    return f"not served: {session.compositor} offers no data control"


def start_reader(session, kind, index):
    if kind == "watcher":
        return session.start_watcher(f"watcher{index}")
    if kind == "clipman":
        return session.start_clipman()
    return readers.Klipper(session, wayland=True)


def wayland_rows(bench, only):
    """The rows behind each compositor that only names, compositor by compositor, first with
    XWayland, then with no X server."""
    rows = []
    for compositor, (name, setups) in COMPOSITORS.items():
        for xwayland, shell in [(True, "XWayland"), (False, "no X server")]:
            wanted = [setup for setup in [None, *setups]
                      if wayland_row_name(compositor, setup, xwayland) in only]
            if wanted:
                rows += _compositor_rows(bench, compositor, xwayland, wanted, f"{name} ({shell})")
    return rows


def nobody_row(bench, session, label, wait):
    mutter = session.compositor == "mutter"
    try:
        ms = bench.batch(session, ALONE, warm_up=True, before_press=wait,
                         timeout=ALONE_TIMEOUT_MUTTER if mutter else ALONE_TIMEOUT)
    except Refused:
        if not mutter or session.xwayland:
            raise
        # A headless mutter has no keyboard, and takes a selection only from the client with
        # the keyboard focus.
        print("  refused: a headless mutter takes no selection from a client")
        return row(label, None, None, "not served: mutter refused the selection (no keyboard focus)")
    return row(label, ALONE, ms, "n/a")


def _compositor_rows(bench, compositor, xwayland, setups, place):
    labels = [f"nobody, {place}" if setup is None else f"{WAYLAND_SETUPS[setup][0]}, {place}"
              for setup in setups]
    try:
        session = compositors.WaylandSession(compositor, xwayland=xwayland)
    except compositors.CompositorFailed as error:  # each of its rows says so
        print(f"{place}:\n  failed: {error}")
        _failures.extend(labels)
        return [row(label, None, None, "failed") for label in labels]
    rows = []
    with session:
        wait = before_press(session)
        for setup, label in zip(setups, labels):
            if setup is None:
                rows.append(_part(label, lambda label=label: nobody_row(bench, session, label, wait)))
                continue

            def readers_row(label=label, kinds=WAYLAND_SETUPS[setup][1]):
                if "watcher" in kinds or "clipman" in kinds:
                    if why := unwatchable(session):
                        return row(label, None, None, why)
                started = []
                try:
                    for index, kind in enumerate(kinds):
                        started.append(start_reader(session, kind, index))
                    ms = bench.batch(session, BATCH, warm_up=True, before_press=wait)
                    return row(label, BATCH, ms, ", ".join(
                        received(settled(reader.history, label)) for reader in started))
                finally:
                    for reader in started:
                        if isinstance(reader, readers.Klipper):
                            reader.stop()
                    session.stop_history()

            rows.append(_part(label, readers_row))
    return rows


def wayland_rows_as(user, args):
    """Runs the Wayland part as the user, as wayland.main() runs a test script; returns its
    rows."""
    script, program = os.path.abspath(__file__), os.path.abspath(args.bench)
    run = compositors.UserRun(user, "vantrel-bench")
    home = run.home
    try:
        if not run.can_use([script, os.path.join(E2E, "compositors.py")], program):
            # A checkout under /root, say: the user runs copies, laid out as in the checkout.
            print(f"{user} cannot read {HERE} or run {program}; using copies")
            shutil.copytree(E2E, os.path.join(home, "tests", "e2e"),
                            ignore=lambda _, names: [name for name in names if not name.endswith(".py")])
            os.makedirs(os.path.join(home, "bench"))
            script = shutil.copy2(script, os.path.join(home, "bench"))
            os.makedirs(os.path.join(home, "bin"))
            program = shutil.copy2(program, os.path.join(home, "bin"))
        results = os.path.join(home, "rows.json")
        run.hand_over_home()
        argv = [sys.executable, script, program, "--wayland-rows", results, "--only", *args.only]
        if args.reader_log:
            argv.append("--reader-log")
        child = subprocess.Popen(run.as_user + argv, env=run.environment(), stdin=subprocess.DEVNULL)
        handlers = {number: signal.signal(number, lambda number, _: child.send_signal(number))
                    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)}
        try:
            child.wait(len(set(WAYLAND_READERS) & set(args.only)) * BATCH_TIMEOUT + 2 * ALONE_TIMEOUT_MUTTER)
        except subprocess.TimeoutExpired:
            child.kill()  # what it started dies with it
            child.wait()
        finally:
            for number, handler in handlers.items():
                signal.signal(number, handler)
        try:
            with open(results) as file:
                return json.load(file)
        except (OSError, ValueError):
            raise Failed(f"the Wayland part as {user} ended with {child.returncode} and no figures") from None
    finally:
        run.close()


# -- the run ----------------------------------------------------------------------------

_failures = []


def _part(reader, run):
    """Runs one reader's part; a part that fails leaves a row that says so."""
    print(f"{reader}:")
    try:
        return run()
    except Exception as error:  # the other readers are still measured
        print(f"  failed: {error}")
        _failures.append(reader)
        return row(reader, None, None, "failed")


def row_in_own_process(name, args):
    """Measures one row in a process of its own; returns it."""
    with tempfile.TemporaryDirectory() as folder:
        result = os.path.join(folder, "row.json")
        argv = [sys.executable, os.path.abspath(__file__), os.path.abspath(args.bench),
                "--only", name, "--row-to", result]
        if args.reader_log:
            argv.append("--reader-log")
        subprocess.run(argv, stdin=subprocess.DEVNULL, timeout=2 * BATCH_TIMEOUT)
        with open(result) as file:
            entry = json.load(file)
    if entry["received"] == "failed":
        _failures.append(entry["reader"])
    return entry


def table(rows):
    lines = ["| reader | links a batch | ms a link | links received |",
             "|---|---:|---:|---:|"]
    for entry in rows:
        ms = "-" if entry["ms"] is None else f"{entry['ms']:.3f}"
        links = "-" if entry["links"] is None else str(entry["links"])
        lines.append(f"| {entry['reader']} | {links} | {ms} | {entry['received']} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bench", help="the bench_batch executable")
    parser.add_argument("--only", nargs="+", choices=READERS, default=READERS, metavar="READER",
                        help=f"only these readers, of {', '.join(READERS)}")
    parser.add_argument("--reader-log", action="store_true",
                        help="show what the program learned of the readers (its vantrel.readers log)")
    parser.add_argument("--json", metavar="PATH", help="also write the rows to this file, as JSON")
    parser.add_argument("--wayland-rows", help=argparse.SUPPRESS)  # the Wayland part, run as the user
    parser.add_argument("--row-to", help=argparse.SUPPRESS)  # one row, in a process of its own
    args = parser.parse_args()
    # The Wayland part, run as another user, writes to the same terminal: keep the order.
    sys.stdout.reconfigure(line_buffering=True)
    bench = Bench(os.path.abspath(args.bench), args.reader_log)

    if args.wayland_rows:
        parent = os.environ.get(compositors._PARENT_VARIABLE)
        if parent:
            # The ids changed on the way here, which cancels the death signal set before.
            harness._die_with_parent()
            if os.getppid() != int(parent):
                sys.exit("the process that started this run is gone")
        rows = wayland_rows(bench, set(args.only))
        with open(args.wayland_rows, "w") as file:
            json.dump(rows, file)
        return

    x11_parts = [("first-press", "nobody, first press", first_press),
                 ("copyq", "CopyQ", copyq), ("diodon", "Diodon", diodon),
                 ("process-per-change", "process per change", process_per_change),
                 ("parcellite", "parcellite", parcellite), ("uget", "uGet", uget),
                 ("uget-first", "uGet, first batch", uget_first),
                 ("keeper", "a reader that takes the clipboard over", keeper),
                 ("klipper", "Klipper", klipper)]
    if args.row_to:
        ((name, reader, run),) = [part for part in x11_parts if part[0] in args.only]
        with open(args.row_to, "w") as file:
            json.dump(_part(reader, lambda: run(bench)), file)
        return

    started = time.monotonic()
    load_before = os.getloadavg()
    rows, notes = [], []
    if "x11" in args.only:
        rows.append(_part("nobody, X11 (Xvfb)", lambda: x11_nobody(bench, notes)))
    for name, reader, run in x11_parts:
        if name == "uget-first" and "uget" in args.only:
            # uGet's list is read through AT-SPI, which serves one session a process.
            rows.append(row_in_own_process(name, args))
        elif name in args.only:
            rows.append(_part(reader, lambda: run(bench)))
    if set(WAYLAND_READERS) & set(args.only):
        if os.geteuid() == 0:
            part = _part(f"Wayland, as {compositors.USER}", lambda: wayland_rows_as(compositors.USER, args))
        else:
            part = _part("Wayland", lambda: wayland_rows(bench, set(args.only)))
        rows += part if isinstance(part, list) else [part]
        # The user's run says which of its parts failed; it cannot append to ours.
        _failures.extend(entry["reader"] for entry in rows if entry["received"] == "failed"
                         and entry["reader"] not in _failures)

    print()
    print(table(rows))
    if args.json:
        with open(args.json, "w") as file:
            json.dump(rows, file)
    for note in notes:
        print(f"\n{note}")

    def load(averages):
        return " ".join(f"{value:.2f}" for value in averages)

    print(f"\n{time.monotonic() - started:.0f} s; load average {load(load_before)} before, "
          f"{load(os.getloadavg())} after, on {os.cpu_count()} processors")
    if _failures:
        sys.exit(f"failed: {', '.join(_failures)}")


if __name__ == "__main__":
    main()
