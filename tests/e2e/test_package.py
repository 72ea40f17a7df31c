"""The Debian package as a user gets it: built by CPack, installed with apt-get, the
installed program started on a private X server and on a headless sway with no X server,
and the package removed again.

    /usr/bin/python3 test_package.py CPACK CPACK_CONFIG [unittest options]

It changes the machine, so it needs root and must not run beside another test that
installs the package; it exits with 77 (skipped) when not root. A package this test installed
and could not remove (its run was killed) is removed by its next run; one installed otherwise
is left alone.
"""

import configparser
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness

SKIPPED = 77
PACKAGE = "vantrel"
APP_ID = "org.vantrel.Vantrel"
PROGRAM = "/usr/bin/vantrel"
DESKTOP_ENTRY = f"/usr/share/applications/{APP_ID}.desktop"
ICON = f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"
METAINFO = f"/usr/share/metainfo/{APP_ID}.metainfo.xml"
# Says that the installed package is this test's own, until the test has removed it again.
# It outlives a reboot, as the package does.
INSTALLED_BY_TEST = "/var/tmp/vantrel-package-test.installed"

CPACK = None
CPACK_CONFIG = None
deb = None


def run(*argv, env=None):
    result = subprocess.run(argv, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def apt_get(*args):
    # Waits for the dpkg lock rather than failing when another apt-get holds it.
    return run("apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *args,
               env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def package_installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE],
                            capture_output=True, text=True)
    return result.stdout == "installed"


def setUpModule():
    global deb
    workdir = tempfile.mkdtemp(prefix="vantrel-package-")
    unittest.addModuleCleanup(shutil.rmtree, workdir, ignore_errors=True)
    run(CPACK, "-G", "DEB", "--config", CPACK_CONFIG, "-B", workdir)
    debs = glob.glob(os.path.join(workdir, "*.deb"))
    if len(debs) != 1:
        raise AssertionError(f"cpack made {debs}, not one package")
    deb = debs[0]

    # Registered first, so that a half-done installation is undone too; the mark goes once
    # the package has.
    with open(INSTALLED_BY_TEST, "w") as mark:
        mark.write(f"{deb}\n")
    unittest.addModuleCleanup(os.remove, INSTALLED_BY_TEST)
    unittest.addModuleCleanup(apt_get, "remove", PACKAGE)
    apt_get("install", deb)


class PackageTest(unittest.TestCase):
    def field(self, name):
        return run("dpkg-deb", "--field", deb, name).strip()

    def test_file_name_and_computed_dependencies(self):
        architecture = run("dpkg", "--print-architecture").strip()
        self.assertEqual(os.path.basename(deb), f"{PACKAGE}_{self.field('Version')}_{architecture}.deb")

        depends = [alternative.split()[0] for alternative in self.field("Depends").split(", ")]
        # libqt6widgets6 comes from dpkg-shlibdeps; the SVG icon engine and the Wayland platform
        # are plugins it cannot see.
        # Qt Network and Qt WebSockets are aria2's client's, a module of the package.
        for library in ("libqt6widgets6", "libqt6gui6", "libc6", "libqt6svg6", "qt6-wayland",
                        "libqt6network6", "libqt6websockets6"):
            with self.subTest(library=library):
                self.assertIn(library, depends)
        self.assertEqual(self.field("Suggests"), "aria2, uget, kget")

    def test_desktop_entry_points_at_installed_files(self):
        self.assertTrue(package_installed())
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(DESKTOP_ENTRY, encoding="utf-8")
        desktop = entry["Desktop Entry"]

        self.assertEqual(shutil.which(desktop["Exec"], path="/usr/bin"), PROGRAM)
        self.assertTrue(os.access(PROGRAM, os.X_OK))
        self.assertEqual(desktop["Icon"], APP_ID)
        self.assertTrue(os.path.isfile(ICON))
        self.assertTrue(os.path.isfile(METAINFO))


class InstalledProgramTest(harness.ProgramTest):
    program_path = PROGRAM
    window_title = "Vantrel"

    def test_window_appears_and_belongs_to_the_desktop_entry(self):
        # setUp has waited for the window; show that it is the working form, not a stub.
        self.assertTrue(self.program.control("Копировать", role="push button").enabled)

        # On X11 a task bar matches a window to its desktop entry by the WM_CLASS class.
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(DESKTOP_ENTRY, encoding="utf-8")
        wm_class = self.session.run("xprop", "-id", str(self.window), "WM_CLASS")
        self.assertIn(f'"{entry["Desktop Entry"]["StartupWMClass"]}"', wm_class.split("=", 1)[1])


class InstalledProgramOnWaylandTest(unittest.TestCase):
    def test_runs_on_sway_with_no_x_server(self):
        # The Wayland script starts its own sway, as the user nobody, with WAYLAND_DISPLAY
        # alone: the installed program must find Qt's Wayland platform (a dependency).
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_wayland_native.py")
        result = subprocess.run([sys.executable, script, PROGRAM, "-k", "nobody_reads"],
                                capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(result.returncode, 0, f"{result.stdout}{result.stderr}"[-4000:])


def main():
    global CPACK, CPACK_CONFIG
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} CPACK CPACK_CONFIG [unittest options]")
    CPACK, CPACK_CONFIG = sys.argv[1:3]
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        sys.exit(SKIPPED)

    # Another build tree's run of this test would install and remove the same package.
    lock_path = "/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir()
    with open(os.path.join(lock_path, "vantrel-package-test.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if package_installed() and os.path.exists(INSTALLED_BY_TEST):
            print(f"{PACKAGE} is still installed by a run of this test that was stopped: removing it")
            apt_get("remove", PACKAGE)
            os.remove(INSTALLED_BY_TEST)
        if package_installed():
            message = f"{PACKAGE} is already installed here; this test would remove it"
            if os.environ.get("CI"):
                sys.exit(f"error: {message}")
            print(f"skipped: {message} (apt-get remove {PACKAGE} to run it)")
            sys.exit(SKIPPED)

        result = unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2, exit=False).result
        sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
