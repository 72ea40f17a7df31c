"""On GNOME's compositor with no X server (mutter, headless) the program runs on Qt's Wayland
platform. mutter lets only the client with the keyboard focus set the clipboard, and a
headless mutter has no keyboard: a press of Copy (through AT-SPI, as mutter offers no virtual
keyboard) either puts the link on the clipboard or says that it could not, never neither."""

import sys

import harness
import compositors
import wayland
from mainwindow import COPY, FILE_NAME, LINKS, MANUAL, URL
from harness import press, set_text

COULD_NOT_COPY = "Не удалось поместить ссылку в буфер обмена."
LINK = "http://example.com/files/part0001.rar"


class MutterTest(harness.ProgramTest):
    program_env = {"QT_LOGGING_RULES": "vantrel.wayland.debug=true"}

    @classmethod
    def setUpClass(cls):
        cls.session = compositors.MutterSession()

    def setUp(self):
        self.program = self.session.start_program([self.program_path or harness.PROGRAM], env=self.program_env)
        self.addCleanup(self.program.stop)
        self.addCleanup(self._report_if_failed, self._problem_count())

    def test_a_press_of_copy_copies_or_says_it_could_not(self):
        control = self.program.control  # found on the AT-SPI bus: the window is there
        url, file_name = (control(name, role="text") for name in (URL, FILE_NAME))
        manual, copy, links = (control(MANUAL, role="radio button"), control(COPY, role="push button"),
                               control(LINKS, role="list"))
        set_text(url, "http://example.com/files/")
        set_text(file_name, "part0001.rar")
        press(manual)
        harness.wait_until(lambda: manual.checked, "manual mode")
        press(copy)

        def outcome():
            if self.program.has_message_box():
                return "refused"
            if copy.enabled and links._fresh().childCount == 1 and self.clipboard() == LINK:
                return "copied"
            return None

        result = harness.wait_until(outcome, "the link on the clipboard, or a message that it is not")
        if result == "refused":
            box = self.program.message_box()
            self.assertEqual(box.text(), COULD_NOT_COPY)
            press(control("OK", role="push button"))
            harness.wait_until(lambda: not self.program.has_message_box(), "the message box to close")
            harness.wait_until(lambda: copy.enabled, "Copy to be enabled again")
        print(f"\nmutter, a press through AT-SPI: {result}", file=sys.stderr)

    def clipboard(self):
        result = self.session._run(["wl-paste", "--no-newline"], timeout=5)
        return result.stdout if result.returncode == 0 else None


if __name__ == "__main__":
    wayland.main()
