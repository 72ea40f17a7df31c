"""Links dragged out of the list with the mouse onto the window of another program, as onto
a download manager: vantrel_drop_target (drop_target.cpp) takes any drop and writes down
every format it was offered. The drags are real XDND drags between two X clients, made with
xdotool's mouse down, moves and mouse up."""

import json
import os

import harness
import readers
from mainwindow import BATCH_SIZE, COPY, LINKS, centre, screen_centre

BASE_URL = "http://example.com/files/"


def link(number):
    return f"{BASE_URL}part{number:04d}.rar"


class DropTarget:
    """The drop target's window, to the right of the program's, and what it received."""

    def __init__(self, session, record_path):
        program = os.environ.get("VANTREL_DROP_TARGET") or os.path.join(
            os.path.dirname(os.path.dirname(harness.PROGRAM)), "tests", "e2e", "vantrel_drop_target")
        self.path = record_path
        self.session = session
        self.process = session.spawn("drop-target", [program, record_path, "-geometry", "300x300+800+200"],
                                     env=dict(session.env, QT_QPA_PLATFORM="xcb"))
        window = harness.wait_until(lambda: session.find_windows(pid=self.process.pid),
                                    "the drop target's window")[0]
        shape = dict(line.split("=") for line in session.run(
            "xdotool", "getwindowgeometry", "--shell", str(window)).split())
        self.centre = (int(shape["X"]) + int(shape["WIDTH"]) // 2, int(shape["Y"]) + int(shape["HEIGHT"]) // 2)

    def record(self):
        return json.loads(harness.read_bytes(self.path))

    def stop(self):
        harness._end(self.process)


class DragTest(readers.CopyQTest):  # CopyQ makes a batch last
    window_title = "Vantrel"

    def setUp(self):
        super().setUp()
        record = os.path.join(self.session.workdir, f"{self.id()}.json")
        self.target = DropTarget(self.session, record)
        self.addCleanup(self.target.stop)
        harness.wait_until(lambda: os.path.exists(record), "the drop target's first record")

    def items(self):
        return self.program.control(LINKS, role="list").children()

    def links(self):
        return [item.name for item in self.items()]

    def copy_enabled(self):
        return self.program.control(COPY, role="push button").enabled

    def start_batch(self, size):
        self.session.type_text(BASE_URL)  # the URL field has the focus at start
        self.session.key("Tab")
        self.session.type_text(link(1)[len(BASE_URL):])
        self.session.click(self.window, *centre(self.program, BATCH_SIZE))
        self.session.key("ctrl+a")
        self.session.type_text(str(size))
        self.session.click(self.window, *centre(self.program, COPY))

    def make_links(self, count):
        self.start_batch(count)
        expected = [link(number) for number in range(1, count + 1)]
        # The first press after start waits 2.5 s, then each link CopyQ's read and check.
        harness.wait_until(lambda: self.links() == expected and self.copy_enabled(), f"{count} links made",
                           timeout=60)
        return expected

    def click_item(self, index, modifier=None):
        x, y = screen_centre(self.items()[index])
        keys = ["keydown", modifier] if modifier else []
        self.session.run("xdotool", "mousemove", "--sync", str(x), str(y), *keys, "click", "1",
                         *(["keyup", modifier] if modifier else []))

    def press_and_move(self, index, to):
        """Presses the mouse on a list item and moves it in steps, past the distance at which
        Qt starts a drag, to the point to."""
        x, y = screen_centre(self.items()[index])
        self.session.run("xdotool", "mousemove", "0", "0")
        self.session.run("xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1")
        for step in (4, 8, 16, 24, 32):
            self.session.run("xdotool", "mousemove", str(x + step), str(y))
        self.session.run("xdotool", "mousemove", *map(str, to))

    def drag_to_target(self, index):
        """Drags from a list item onto the drop target; returns what the target received."""
        before = self.target.record()
        self.press_and_move(index, self.target.centre)
        # A source drops only where the target has said it takes the drop. XDND's source
        # sends the next position only once the last one is answered: a second position
        # seen means the answer to the first is in.
        x, y = self.target.centre
        nudges = iter(range(1_000_000))

        def answered():
            if self.target.record()["positions"] >= before["positions"] + 2:
                return True
            self.session.run("xdotool", "mousemove", str(x + next(nudges) % 2), str(y))
            return False

        harness.wait_until(answered, "the drop target to answer the drag")
        self.session.run("xdotool", "mouseup", "1")
        drops = harness.wait_until(lambda: self.target.record()["drops"][len(before["drops"]):],
                                   "the drop")
        self.assertEqual(len(drops), 1)
        return drops[0]

    def check_drop(self, drop, links):
        self.assertEqual(drop["actions"], ["copy"])
        self.assertIn("text/uri-list", drop["formats"])
        self.assertIn("text/plain", drop["formats"])
        self.assertEqual(bytes.fromhex(drop["data"]["text/uri-list"]),
                         b"".join(link.encode() + b"\r\n" for link in links))
        self.assertEqual(bytes.fromhex(drop["data"]["text/plain"]), "\n".join(links).encode())

    def test_one_link_dragged_out(self):
        links = self.make_links(3)
        self.check_drop(self.drag_to_target(1), [links[1]])
        self.assertEqual(self.links(), links)

    def test_several_links_dragged_out_in_list_order_and_not_into_the_list(self):
        links = self.make_links(4)
        self.click_item(3)
        self.click_item(0, "ctrl")
        self.click_item(2, "ctrl")
        # Onto the list itself: refused, the list stays as it was.
        self.press_and_move(3, screen_centre(self.items()[1]))
        self.session.run("xdotool", "mouseup", "1")

        self.check_drop(self.drag_to_target(0), [links[0], links[2], links[3]])
        self.assertEqual(self.target.record()["enters"], 1)
        self.assertEqual(self.links(), links)
        self.assertEqual(self.session.clipboard(), links[-1])

    def test_a_drag_during_a_batch_starts_nothing(self):
        self.start_batch(9999)
        harness.wait_until(lambda: len(self.links()) >= 3, "the batch to run", timeout=30)
        self.press_and_move(0, self.target.centre)
        self.session.run("xdotool", "mouseup", "1")
        self.session.key("Escape")
        harness.wait_until(self.copy_enabled, "the batch to stop", timeout=30)
        made = len(self.links())
        self.assertLess(made, 9999)

        # The target hears of drags in the order they come: the one after the batch is the first.
        self.check_drop(self.drag_to_target(1), [link(2)])
        record = self.target.record()
        self.assertEqual((record["enters"], len(record["drops"])), (1, 1))
        self.assertEqual(self.links(), [link(number) for number in range(1, made + 1)])


if __name__ == "__main__":
    harness.main()
