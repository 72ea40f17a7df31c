#!/usr/bin/env python3
"""A press of 9999 links with KGet chosen against one with «нет», nobody reading the
clipboard, each after a first press of one link: the time from the press to Copy enabled
again, and with KGet how many links of the press KGet held 30, 60 and 120 s after it (or the
time until it held all, when sooner; KGet 22.12 takes each next transfer more slowly as its
list grows). The links lead to a port where nothing listens, and KGet runs two transfers at
a time (its default), so that it downloads nothing.

    bench_kget.py build/app/vantrel [--runs 1] [--kget-cores LIST]

Uses the end-to-end harness (tests/e2e) for the display, the window and KGet."""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import downloads  # noqa: E402
import harness  # noqa: E402
from bench_aria2 import SIZE  # noqa: E402
from mainwindow import FILE_NAME, URL, timed_press  # noqa: E402


def held(kget):
    """How many transfers KGet holds."""
    xml = kget.call("/KGet/Transfers", "org.freedesktop.DBus.Introspectable", "Introspect",
                    reply="(s)")[0]
    return xml.count("<node name=")


def run(session, program_path, kget):
    program = session.start_program([program_path])
    window = program.wait_window("Vantrel", timeout=harness.START_TIMEOUT)
    session.focus_window(window)
    try:
        if kget:
            downloads.choose_manager(session, program, "KGet")
        harness.set_text(program.control(URL, role="text"), "http://127.0.0.1:9/files/")
        harness.set_text(program.control(FILE_NAME, role="text"), "part00001.rar")
        timed_press(program, 1)
        time.sleep(3)  # past the first press's wait for pollers
        if kget:
            harness.wait_until(lambda: held(kget) >= 1, "KGet to hold the first link")
            before = held(kget)
        started, seconds = timed_press(program, SIZE)
        if not kget:
            return seconds, None
        print(f"press of {SIZE}, KGet: {seconds * 1e3:.0f} ms", flush=True)
        counts = []
        for mark in (30, 60, 120):
            try:
                harness.wait_until(lambda: held(kget) >= before + SIZE, "KGet to hold every link",
                                   timeout=max(0, started + mark - time.monotonic()), interval=1)
                return seconds, f"all {SIZE} after {time.monotonic() - started:.1f} s"
            except AssertionError:
                counts.append(f"{held(kget) - before} after {mark} s")
                print(f"KGet holds {counts[-1]}", flush=True)
        return seconds, ", ".join(counts)
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--kget-cores", help="run KGet on these cores (\"9\", \"8,9\"), "
                                             "apart from the program's")
    args = parser.parse_args()
    with harness.Session() as session:
        plain, chosen, holding = [], [], []
        for _ in range(args.runs):
            plain.append(run(session, args.program, None)[0])
            print(f"press of {SIZE}, «нет»: {plain[-1] * 1e3:.0f} ms", flush=True)
            kget = downloads.KGet(session)  # a fresh list each run
            if args.kget_cores:
                os.sched_setaffinity(kget.process.pid,
                                     {int(core) for core in args.kget_cores.split(",")})
            try:
                seconds, all_held = run(session, args.program, kget)
            finally:
                kget.stop()
            chosen.append(seconds)
            holding.append(all_held)
        print(f"press of {SIZE}, «нет»: median {statistics.median(plain) * 1e3:.0f} ms "
              f"({', '.join(f'{s * 1e3:.0f}' for s in plain)})")
        print(f"press of {SIZE}, KGet: median {statistics.median(chosen) * 1e3:.0f} ms "
              f"({', '.join(f'{s * 1e3:.0f}' for s in chosen)}); ratio "
              f"{statistics.median(chosen) / statistics.median(plain):.2f}")
        print(f"KGet held, after the press: {'; '.join(holding)}")


if __name__ == "__main__":
    main()
