"""On a Wayland desktop (headless sway) the program runs on XWayland, whose clipboard sway
bridges to Wayland's. A batch does not wait for that bridge while no Wayland program reads
the clipboard, and reaches a Wayland clipboard history (wl-paste --watch), every link of it."""

import harness
import wayland

BASE_URL = "http://example.com/files/"


def link(number):
    return f"{BASE_URL}part{number:04d}.rar"


class BatchTest(wayland.DrivenThroughAccessibility, wayland.ReadersBehindTheCompositor,
                wayland.WaylandTest):
    base_url = BASE_URL
    maxDiff = None  # show which links a history lacks

    def assert_last_link(self, number):
        self.assertEqual(self.clipboard.text(), link(number))
        # What a Wayland program pastes: the bridge ends on the last claim, not an earlier one.
        harness.wait_until(lambda: self.session.wayland_clipboard() == link(number),
                           f"Wayland programs to paste {link(number)}")
        self.session.wait_view(self.program, "Vantrel")  # the count has left the title

    def test_a_batch_does_not_wait_for_the_bridge_while_nobody_reads(self):
        # Started with both WAYLAND_DISPLAY and DISPLAY, the program chose XWayland.
        self.assertEqual(self.view["shell"], "xwayland")
        self.enter_first_link()
        self.copy_links(9999)
        # The bridge asks each claim's formats, and nothing reads the text: a batch that
        # waited for a read of each link would take hours (1 s a link); 60 s covers a busy
        # machine.
        self.wait_for_links(9999, timeout=60)
        self.assert_last_link(9999)

    def test_every_link_of_a_batch_reaches_a_clipboard_history(self):
        self.start_history()
        self.enter_first_link()
        # One link first: from its reads the program knows the history is there.
        self.copy_links()
        self.wait_for_links(1)
        harness.wait_until(lambda: self.session.history() == [link(1)], "the link in the history")

        self.copy_links(40)
        self.wait_for_links(41, timeout=180)
        self.assert_list_holds(41)
        self.assert_history_holds([link(number) for number in range(1, 42)])
        self.assert_last_link(41)


if __name__ == "__main__":
    wayland.main()
