#!/usr/bin/python3
"""Start-up time of Vantrel: from launching the program to its window mapped on the screen.

Runs the program repeatedly on a private Xvfb (with its own D-Bus session, as on a desktop)
and listens to the X server itself: the root window's SubstructureNotify events report the
MapNotify of the program's window the moment the server maps it, and the DAMAGE extension
reports the program's first drawing into it, so no polling is involved. The clock starts
right before the process is spawned (fork and exec included). At the map, the kernel's
scheduler statistics of the process tell how much of that time it ran on a processor and how
much it waited for one: on a loaded machine the processor time is the steadier figure.

Each run launches, by turns, a plain Qt window with the same controls (bench/plain_window,
built here with the build type of the program's build), each first in every other run, so
that both see the same load of the machine; the figure that counts is the program's time
over the plain window's.

    bench/startup.py --build-dir build [--runs 20] [--window-manager] [--accessibility]
    bench/startup.py build/app/vantrel [--against other/vantrel | --alone]
    bench/startup.py --build-dir build --also old/vantrel --also older/vantrel
    bench/startup.py --build-dir build --instructions --runs 3 [--also old/vantrel]

With --also, other builds of the program are launched in the same turns, each set against
the same plain window: builds measured in separate runs meet a machine busy in other ways.
"""

import argparse
import os
import pathlib
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay, error
from Xlib.ext import damage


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


def start_accessibility_bus(env):
    """Starts the AT-SPI bus of the session, as a desktop with a screen reader has it."""
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    query = ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"]
    deadline = time.perf_counter() + 10
    while subprocess.run(query, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).returncode != 0:
        if time.perf_counter() > deadline:
            sys.exit("startup: the AT-SPI bus did not start")
        time.sleep(0.05)
    return launcher


def scheduled(pid):
    """Milliseconds the threads of process pid have run so far, and waited to run."""
    ran = waited = 0
    for thread in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{thread}/schedstat") as stat:
                fields = stat.read().split()
        except FileNotFoundError:  # a thread that ended meanwhile
            continue
        ran += int(fields[0])
        waited += int(fields[1])
    return ran / 1e6, waited / 1e6


class Launch:
    """What one launch measured, in milliseconds from the spawn."""

    def __init__(self):
        self.mapped = self.drawn = self.ran = self.waited = None


def pid_of(conn, window):
    """The process id the window's owner gave it; None when it gave none or is gone."""
    try:
        prop = window.get_full_property(conn.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
    except error.BadWindow:
        return None
    return prop.value[0] if prop is not None and prop.value else None


def watch_window(conn, pid, start, deadline):
    """Follows the windows of process pid until one is mapped and drawn into."""
    damage_event = conn.extension_event.DamageNotify
    result = Launch()
    frames = {}  # a window manager's frame, and the window it holds
    window = None
    while True:
        while conn.pending_events():
            event = conn.next_event()
            if event.type == X.CreateNotify and not event.override:
                # A window manager reparents the window before mapping it, and the root no
                # longer hears of it then: listen to the window itself.
                event.window.change_attributes(event_mask=X.StructureNotifyMask)
                event.window.damage_create(damage.DamageReportNonEmpty)
            elif event.type == X.ReparentNotify:
                # Where the window was mapped before the line above took effect, the map of
                # its frame tells, a moment later.
                frames[event.parent.id] = event.window
            elif event.type == damage_event:
                if window is not None and event.drawable.id == window.id:
                    result.drawn = (time.perf_counter() - start) * 1000
                    return result
            elif event.type == X.MapNotify and not event.override and window is None:
                stamp = time.perf_counter()
                ran, waited = scheduled(pid)
                mapped = frames.get(event.window.id, event.window)
                if pid_of(conn, mapped) == pid:
                    window = mapped
                    result.mapped, result.ran, result.waited = (stamp - start) * 1000, ran, waited
        remaining = deadline - time.perf_counter()
        if remaining <= 0:
            return result
        select.select([conn.fileno()], [], [], remaining)


def launch(program, env, conn, deadline_after=10):
    start = time.perf_counter()
    process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = watch_window(conn, process.pid, start, start + deadline_after)
    process.send_signal(signal.SIGTERM)
    process.wait()
    if result.drawn is None:
        sys.exit(f"startup: the window of {program} was not "
                 f"{'drawn' if result.mapped else 'mapped'} within {deadline_after} s")
    conn.sync()
    while conn.pending_events():  # the unmap and destroy of this run
        conn.next_event()
    return result


def instructions(program, env, conn, workdir):
    """How many instructions the program ran from its start to asking the X server to map
    its window, as callgrind counts them: the same from run to run, where times on a busy
    machine are not."""
    out = os.path.join(workdir, "callgrind.out")
    process = subprocess.Popen(["valgrind", "--tool=callgrind", "--dump-before=xcb_map_window",
                                f"--callgrind-out-file={out}", program], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    start = time.perf_counter()
    # The count is written before the map is asked for, so it is whole once the map is seen.
    result = watch_window(conn, process.pid, start, start + 120)
    process.send_signal(signal.SIGTERM)
    process.wait()
    conn.sync()
    while conn.pending_events():
        conn.next_event()
    if result.mapped is None:
        sys.exit(f"startup: the window of {program} was not mapped under callgrind")
    with open(f"{out}.1") as dump:
        count = next(int(line.split()[1]) for line in dump if line.startswith("summary:"))
    for name in os.listdir(workdir):
        if name.startswith("callgrind.out"):
            os.remove(os.path.join(workdir, name))
    return count


def report_instructions(programs, counts):
    for program, values in zip(programs, counts):
        print(f"  {program}: median {statistics.median(values) / 1e6:.2f} M instructions"
              f" (min {min(values) / 1e6:.2f}, max {max(values) / 1e6:.2f})")
    for program, values in zip(programs[:-1], counts):
        print(f"  {program} over {programs[-1]}:"
              f" {statistics.median(values) / statistics.median(counts[-1]):.3f}")


def measure(programs, env, conn, runs, warmup):
    """Launches the programs by turns, each first in its share of the runs (two programs:
    every other run); returns each one's launches."""
    launches = [[] for _ in programs]
    for run in range(warmup + runs):
        order = list(enumerate(programs))
        turn = run % len(order)
        order = order[turn:] + order[:turn]
        for index, program in order:
            result = launch(program, env, conn)
            if run >= warmup:
                launches[index].append(result)
    return launches


def build_dir_of(program):
    """The CMake build folder that holds program, if any."""
    for folder in pathlib.Path(program).resolve().parents:
        if (folder / "CMakeCache.txt").is_file():
            return folder
    return None


def cache_value(build_dir, name):
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    return ""


def build_plain_window(build_dir):
    """Builds bench/plain_window in build_dir/plain_window as the program's build is built."""
    source = pathlib.Path(__file__).resolve().parent / "plain_window"
    binary_dir = build_dir / "plain_window"
    configure = ["cmake", "-S", str(source), "-B", str(binary_dir), "-G", "Ninja"]
    for name in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_COMPILER", "CMAKE_CXX_FLAGS"):
        configure.append(f"-D{name}={cache_value(build_dir, name)}")
    for command in (configure, ["cmake", "--build", str(binary_dir)]):
        if subprocess.run(command, stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"startup: could not build the plain window: {' '.join(command)}")
    return binary_dir / "plain_window"


FIGURES = (("mapped", "to mapped"), ("drawn", "to first drawn"),
           ("ran", "ran on a processor by the map"), ("waited", "waited for one by the map"))


def summary(values):
    return (f"median {statistics.median(values):.1f} ms,"
            f" min {min(values):.1f} ms, max {max(values):.1f} ms")


def ratios(mine, theirs):
    per_run = [a / b for a, b in zip(mine, theirs)]
    quartiles = statistics.quantiles(per_run, n=4)
    return (f"ratio of the medians {statistics.median(mine) / statistics.median(theirs):.3f};"
            f" median of the runs' ratios {statistics.median(per_run):.3f}"
            f" (quartiles {quartiles[0]:.3f}–{quartiles[2]:.3f})")


def report(programs, launches):
    figures = [{name: [getattr(one, name) for one in runs] for name, _ in FIGURES}
               for runs in launches]
    for program, values in zip(programs, figures):
        print(f"  {program}")
        for name, title in FIGURES:
            print(f"    {title}: {summary(values[name])}")
    # Each against the last: the plain window, or what --against names.
    for program, values in zip(programs[:-1], figures):
        print(f"  {program} over {programs[-1]}:" if len(programs) > 2
              else "  the first over the second:")
        for name, title in FIGURES[:3]:
            print(f"    {title}: {ratios(values[name], figures[-1][name])}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", nargs="?", help="the program (default: app/vantrel of --build-dir)")
    parser.add_argument("--build-dir", type=pathlib.Path,
                        help="the program's build folder (default: the one that holds program)")
    parser.add_argument("--against", help="launch this by turns instead of the plain window")
    parser.add_argument("--alone", action="store_true", help="launch the program only")
    parser.add_argument("--also", action="append", default=[], metavar="PROGRAM",
                        help="launch another build too in each turn (more than once for more)")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=2, help="runs not counted (disk cache, fonts)")
    parser.add_argument("--instructions", action="store_true",
                        help="count the instructions up to the map with callgrind instead of"
                             " timing (--runs 3 is plenty)")
    parser.add_argument("--window-manager", action="store_true", help="run openbox on the display")
    parser.add_argument("--accessibility", action="store_true",
                        help="run the AT-SPI bus and have the programs use it")
    args = parser.parse_args()
    if not args.program and not args.build_dir:
        parser.error("give the program or its --build-dir")
    program = os.path.abspath(args.program or args.build_dir / "app" / "vantrel")
    programs = [program] + [os.path.abspath(other) for other in args.also]
    if args.against:
        programs.append(os.path.abspath(args.against))
    elif not args.alone:
        build_dir = args.build_dir.resolve() if args.build_dir else build_dir_of(program)
        if build_dir is None:
            sys.exit("startup: the program is in no CMake build folder: give --build-dir")
        programs.append(str(build_plain_window(build_dir)))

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
        if args.accessibility:
            helpers.append(start_accessibility_bus(env))
            env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        conn = xdisplay.Display(display)
        # Windows come and go: a request about one just destroyed fails, and that is no news.
        conn.set_error_handler(lambda *_: None)
        conn.damage_query_version()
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

        if args.instructions:
            counts = [[instructions(program, env, conn, workdir) for _ in range(args.runs)]
                      for program in programs]
            print(f"instructions up to the map, {args.runs} runs each on Xvfb:")
            report_instructions(programs, counts)
            return
        load_before = os.getloadavg()[0]
        launches = measure(programs, env, conn, args.runs, args.warmup)
        load_after = os.getloadavg()[0]
        print(f"start-up, {args.runs} runs{' by turns' if len(programs) > 1 else ''} on Xvfb"
              f"{' with openbox' if args.window_manager else ''}"
              f"{' and the AT-SPI bus' if args.accessibility else ''}"
              f" (load average {load_before:.1f} before, {load_after:.1f} after):")
        report(programs, launches)
    finally:
        for helper in reversed(helpers):
            helper.terminate()
            helper.wait()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
