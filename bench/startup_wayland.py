#!/usr/bin/python3
"""Start-up time of Vantrel on a Wayland desktop: from launching the program to sway showing
its window, on Qt's Wayland platform (WAYLAND_DISPLAY alone) against X11 through XWayland
(DISPLAY too), on one headless sway, the runs of the two alternating.

sway's IPC reports each new window as it maps it (`swaymsg -t subscribe`), so no polling is
involved; the clock starts right before the process is spawned. Started as root, the script
runs itself again as the user nobody, as the Wayland tests do (sway refuses root).

    bench/startup_wayland.py build/app/vantrel [--runs 20]
"""

import argparse
import json
import os
import select
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import compositors  # noqa: E402
import harness  # noqa: E402


def wait_for_window(events, pid, deadline):
    """Returns the time at which sway announced a new window of process pid."""
    buffered = b""
    while True:
        remaining = deadline - time.perf_counter()
        if remaining <= 0 or not select.select([events], [], [], remaining)[0]:
            return None
        stamp = time.perf_counter()
        chunk = os.read(events.fileno(), 65536)
        if not chunk:
            return None
        buffered += chunk
        *lines, buffered = buffered.split(b"\n")
        for line in lines:
            event = json.loads(line)
            if event.get("change") == "new" and event.get("container", {}).get("pid") == pid:
                return stamp


def measure(session, program, runs, warmup):
    with_x = dict(session.env)
    without_x = {key: value for key, value in session.env.items() if key != "DISPLAY"}
    events = subprocess.Popen(["swaymsg", "--raw", "-m", "-t", "subscribe", '["window"]'],
                              env=session.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    times = {"Wayland": [], "X11 (XWayland)": []}
    try:
        for run in range(warmup + runs):
            for platform, env in (("Wayland", without_x), ("X11 (XWayland)", with_x)):
                start = time.perf_counter()
                process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                shown = wait_for_window(events.stdout, process.pid, start + 10)
                process.send_signal(signal.SIGTERM)
                process.wait()
                if shown is None:
                    sys.exit(f"startup_wayland: sway did not show the window on {platform} within 10 s")
                if run >= warmup:
                    times[platform].append((shown - start) * 1000)
    finally:
        harness._end(events)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=2, help="runs not counted (disk cache, fonts)")
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    if os.geteuid() == 0:
        run = compositors.UserRun(compositors.USER, "vantrel-bench")
        try:
            if not run.can_use([os.path.abspath(__file__)], program):
                sys.exit(f"startup_wayland: {compositors.USER} cannot read this script or run {program}")
            run.hand_over_home()
            sys.exit(subprocess.run(run.as_user + [sys.executable, os.path.abspath(__file__), program,
                                                   "--runs", str(args.runs), "--warmup", str(args.warmup)],
                                    env=run.environment(), stdin=subprocess.DEVNULL).returncode)
        finally:
            run.close()

    with compositors.WaylandSession(xwayland=True) as session:
        times = measure(session, program, args.runs, args.warmup)
    medians = {platform: statistics.median(values) for platform, values in times.items()}
    for platform, values in times.items():
        print(f"start-up to window shown by sway, {len(values)} runs, {platform}: median "
              f"{medians[platform]:.1f} ms, min {min(values):.1f} ms, max {max(values):.1f} ms")
    print(f"Wayland / X11: {medians['Wayland'] / medians['X11 (XWayland)']:.2f}")


if __name__ == "__main__":
    main()
