"""Runs bench_batch on a private Xvfb: 9999 links with no clipboard reader, 400 links with
CopyQ watching (and how many of them it stored), and the million-link list."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

BENCH = os.path.abspath(sys.argv[1])


def run(session, *args):
    env = dict(session.env, QT_QPA_PLATFORM="xcb")
    print(subprocess.run([BENCH, *args], env=env, capture_output=True, text=True, check=True,
                         timeout=600).stdout.strip())


with harness.Session() as session:
    print("no clipboard reader:")
    run(session, "9999")
    run(session, "--memory")

with harness.Session(copyq=True) as session:
    print("CopyQ watching:")
    session.copyq("config", "maxitems", "1000")
    run(session, "400")
    try:
        session.wait_until(lambda: len(session.copyq_items()) >= 400, "CopyQ to store 400 links",
                           timeout=30)
    except AssertionError:
        pass
    print(f"CopyQ stored {len(set(session.copyq_items()))} distinct links of 400")
