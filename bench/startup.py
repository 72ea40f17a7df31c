#!/usr/bin/python3
"""Start-up time of Vantrel: from launching the program to its window mapped on the screen.

Runs the program repeatedly on a private Xvfb (with its own D-Bus session, as on a desktop)
and listens to the X server itself: the root window's SubstructureNotify events report the
MapNotify of the program's window the moment the server maps it, so no polling is involved.
The clock starts right before the process is spawned (fork and exec included).

    bench/startup.py build/app/vantrel [--runs 20] [--window-manager]
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay


def start_xvfb(env):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().strip().decode()
    if not number:
        sys.exit("startup: Xvfb did not start")
    return xvfb, f":{number}"


def start_dbus(env):
    read_end, write_end = os.pipe()
    dbus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             f"--print-address={write_end}"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        address = pipe.readline().strip().decode()
    if not address:
        sys.exit("startup: dbus-daemon did not start")
    return dbus, address


def wait_for_map(conn, pid, deadline):
    """Returns the time at which a top-level window of process pid was mapped."""
    pid_atom = conn.intern_atom("_NET_WM_PID")
    while True:
        while conn.pending_events():
            event = conn.next_event()
            if event.type == X.CreateNotify and not event.override:
                # A window manager reparents the window before mapping it, and the root no
                # longer hears of it then: listen to the window itself.
                event.window.change_attributes(event_mask=X.StructureNotifyMask)
                continue
            if event.type != X.MapNotify or event.override:
                continue
            stamp = time.perf_counter()
            prop = event.window.get_full_property(pid_atom, X.AnyPropertyType)
            if prop is not None and prop.value and prop.value[0] == pid:
                return stamp
        remaining = deadline - time.perf_counter()
        if remaining <= 0:
            return None
        select.select([conn.fileno()], [], [], remaining)


def measure(program, display, env, conn, runs, warmup):
    times = []
    for run in range(warmup + runs):
        start = time.perf_counter()
        process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mapped = wait_for_map(conn, process.pid, start + 10)
        process.send_signal(signal.SIGTERM)
        process.wait()
        if mapped is None:
            sys.exit(f"startup: the window of {program} was not mapped within 10 s on {display}")
        if run >= warmup:
            times.append((mapped - start) * 1000)
        conn.sync()
        while conn.pending_events():  # the unmap and destroy of this run
            conn.next_event()
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=2, help="runs not counted (disk cache, fonts)")
    parser.add_argument("--window-manager", action="store_true", help="run openbox on the display")
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    workdir = tempfile.mkdtemp(prefix="vantrel-bench-")
    env = {key: value for key, value in os.environ.items() if not key.startswith(("DBUS_", "QT_", "WAYLAND_"))}
    env.update(XDG_RUNTIME_DIR=workdir, QT_QPA_PLATFORM="xcb")
    helpers = []
    try:
        xvfb, display = start_xvfb(env)
        helpers.append(xvfb)
        env["DISPLAY"] = display
        dbus, address = start_dbus(env)
        helpers.append(dbus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        conn = xdisplay.Display(display)
        if args.window_manager:
            helpers.append(subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wm_check = conn.intern_atom("_NET_SUPPORTING_WM_CHECK")
            deadline = time.perf_counter() + 10
            while conn.screen().root.get_full_property(wm_check, X.AnyPropertyType) is None:
                if time.perf_counter() > deadline:
                    sys.exit("startup: openbox did not start")
                time.sleep(0.01)
        conn.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        conn.sync()

        times = measure(program, display, env, conn, args.runs, args.warmup)
        print(f"start-up to window mapped, {len(times)} runs on Xvfb"
              f"{' with openbox' if args.window_manager else ''}:"
              f" median {statistics.median(times):.1f} ms,"
              f" min {min(times):.1f} ms, max {max(times):.1f} ms")
    finally:
        for helper in reversed(helpers):
            helper.terminate()
            helper.wait()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
