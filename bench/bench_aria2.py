#!/usr/bin/env python3
"""A press of 9999 links with aria2 chosen against one with «нет», nobody reading the
clipboard, each after a first press of one link: the time from the press to Copy enabled
again, and with aria2 the time until aria2 got every link of the press. The links lead to a
port where nothing listens, so that aria2 downloads nothing.

    bench_aria2.py build/app/vantrel [--runs 3] [--aria2-cores LIST]

Uses the end-to-end harness (tests/e2e) for the display, the window and aria2."""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import downloads  # noqa: E402
import harness  # noqa: E402
from mainwindow import FILE_NAME, URL, timed_press  # noqa: E402

SIZE = 9999


def waiting(aria2):
    """How many downloads aria2 got since it started: queued, running or over."""
    stat = aria2.call("aria2.getGlobalStat")
    return sum(int(stat[key]) for key in ("numWaiting", "numActive", "numStoppedTotal"))


def run(session, program_path, aria2):
    program = session.start_program([program_path])
    window = program.wait_window("Vantrel", timeout=harness.START_TIMEOUT)
    session.focus_window(window)
    try:
        if aria2:
            downloads.choose_manager(session, program, "aria2")
        harness.set_text(program.control(URL, role="text"), "http://127.0.0.1:9/files/")
        harness.set_text(program.control(FILE_NAME, role="text"), "part00001.rar")
        timed_press(program, 1)
        time.sleep(3)  # past the first press's wait for pollers
        if aria2:
            held_before = waiting(aria2)
        started, seconds = timed_press(program, SIZE)
        if not aria2:
            return seconds, None
        try:
            harness.wait_until(lambda: waiting(aria2) >= held_before + SIZE,
                               "aria2 to hold every link", timeout=60, interval=0.02)
        except AssertionError:
            print(aria2.call("aria2.getGlobalStat"), held_before, program.output()[-3000:])
            raise
        return seconds, time.monotonic() - started
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--aria2-cores", help="run aria2 on these cores (\"9\", \"8,9\"), "
                                              "apart from the program's")
    args = parser.parse_args()
    with harness.Session() as session:
        aria2 = downloads.Aria2(session, settings={"max-concurrent-downloads": 5})
        if args.aria2_cores:
            os.sched_setaffinity(aria2.process.pid,
                                 {int(core) for core in args.aria2_cores.split(",")})
        plain, chosen, held = [], [], []
        for _ in range(args.runs):
            plain.append(run(session, args.program, None)[0])
            seconds, holding = run(session, args.program, aria2)
            chosen.append(seconds)
            held.append(holding)
        print(f"press of {SIZE}, «нет»: median {statistics.median(plain) * 1e3:.0f} ms "
              f"({', '.join(f'{s * 1e3:.0f}' for s in plain)})")
        print(f"press of {SIZE}, aria2: median {statistics.median(chosen) * 1e3:.0f} ms "
              f"({', '.join(f'{s * 1e3:.0f}' for s in chosen)}); ratio "
              f"{statistics.median(chosen) / statistics.median(plain):.2f}")
        print(f"aria2 holds all {SIZE}: median {statistics.median(held) * 1e3:.0f} ms after the "
              f"press ({', '.join(f'{s * 1e3:.0f}' for s in held)})")


if __name__ == "__main__":
    main()
