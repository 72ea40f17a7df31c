#!/usr/bin/env python3
"""uGet against «нет» and against uGet's own clipboard monitor, each after a first press of one
link, on a private Xvfb, in a network namespace of its own (uGet's port is fixed):

- a press of 9999 links, nobody reading the clipboard, with «нет» and with uGet chosen: the
  time from the press to Copy enabled again, and with uGet until uget-gtk had handed all 9999
  over (the program's log says when; uGet offline, so that it downloads nothing);
- a batch of 40 through uGet's clipboard monitor («нет» chosen, the monitor on, polling every
  2 s), against one handed to uGet straight (uGet chosen, the monitor off): the time from the
  press to Copy enabled, and until uGet has every link (the monitor's: the press waits for it;
  straight: the program's log).

    bench_uget.py build/app/vantrel [--runs 1] [--batch-runs 1] [--uget-cores LIST]

Uses the end-to-end harness (tests/e2e) for the display, the window and uGet."""

import argparse
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import downloads  # noqa: E402
import harness  # noqa: E402
from mainwindow import FILE_NAME, URL, timed_press  # noqa: E402

OFFLINE = {"UserInterface": {"ExitConfirmation": False, "StartInOfflineMode": True}}


LOG = {"QT_LOGGING_RULES": "vantrel.downloads.debug=true"}
TOOK = re.compile(r"uGet took (\d+) links$", re.MULTILINE)


def handed_over(program):
    """How many links uget-gtk has handed over, as the program's log tells."""
    return sum(int(links) for links in TOOK.findall(program.output()))


def run(session, program_path, size, straight):
    """Seconds from the press to Copy enabled, and to uGet having every link (straight: the
    program's log; through the monitor the press waits for it)."""
    program = session.start_program([program_path], env=LOG)
    window = program.wait_window("Vantrel", timeout=harness.START_TIMEOUT)
    session.focus_window(window)
    try:
        if straight:
            downloads.choose_manager(session, program, "uGet")
        harness.set_text(program.control(URL, role="text"), "http://127.0.0.1:9/files/")
        harness.set_text(program.control(FILE_NAME, role="text"), "part00001.rar")
        timed_press(program, 1)
        time.sleep(3)  # past the first press's wait for pollers
        started, seconds = timed_press(program, size)
        if not straight:
            return seconds, None
        harness.wait_until(lambda: handed_over(program) >= 1 + size,
                           "uGet to be handed every link", timeout=120, interval=0.01)
        return seconds, time.monotonic() - started
    finally:
        program.stop()


def ms(values):
    return f"median {statistics.median(values) * 1e3:.0f} ms ({', '.join(f'{v * 1e3:.0f}' for v in values)})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=1, help="presses of 9999 of each kind")
    parser.add_argument("--batch-runs", type=int, default=1, help="batches of 40 of each kind")
    parser.add_argument("--uget-cores", help="run uGet on these cores (\"9\", \"8,9\"), apart "
                                             "from the program's")
    args = parser.parse_args()
    downloads.private_network(sys.argv)
    program = os.path.abspath(args.program)

    def start_uget(session, settings):
        uget = downloads.UGet(session, settings)
        if args.uget_cores:
            os.sched_setaffinity(uget.process.pid, {int(core) for core in args.uget_cores.split(",")})
        return uget

    # One session: AT-SPI serves one session a process.
    with harness.Session() as session:
        uget = start_uget(session, OFFLINE)
        plain, chosen, handed = [], [], []
        for _ in range(args.runs):
            plain.append(run(session, program, 9999, straight=False)[0])
            seconds, holding = run(session, program, 9999, straight=True)
            chosen.append(seconds)
            handed.append(holding)
        uget.stop()
        print(f"press of 9999, «нет»: {ms(plain)}")
        print(f"press of 9999, uGet: {ms(chosen)}; ratio "
              f"{statistics.median(chosen) / statistics.median(plain):.2f}; "
              f"handed all: {ms(handed)} after the press")

        for name, settings, straight in (
                ("through uGet's clipboard monitor", {"Clipboard": {"monitor": True, "quiet": True}},
                 False),
                ("handed to uGet straight", None, True)):
            uget = start_uget(session, {**OFFLINE, **(settings or {})})
            pressed, got = [], []
            for _ in range(args.batch_runs):
                seconds, holding = run(session, program, 40, straight)
                pressed.append(seconds)
                got.append(seconds if holding is None else holding)  # the press waits for it
            uget.stop()
            print(f"batch of 40 {name}: Copy enabled {ms(pressed)}; uGet has all 40 {ms(got)}")


if __name__ == "__main__":
    main()
