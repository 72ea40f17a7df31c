"""A clipboard history that takes the clipboard over, as some X11 histories do so that a text
outlives the program it came from: on every change of the clipboard's owner that is not its
own it reads the text (UTF8_STRING), appends it and a NUL to FILE (not the same text twice in
a row), then owns the clipboard with that text itself, and serves it until somebody else
takes the clipboard.

    keeper.py FILE          # on $DISPLAY

Options make it ask otherwise:
    --formats               ask for the formats (TARGETS) before the text
    --pause SECONDS         a change that comes this long after the one before is taken
                            slowly, as a program in a garbage-collected runtime wakes up:
    --formats-delay SECONDS     ... it waits this long before its first request
    --text-delay SECONDS        ... and this long again before it asks for the text
    --log                   tell on stderr when it did what, in seconds of the monotonic clock
"""

import argparse
import select
import sys
import time

from Xlib import X, Xatom, display
from Xlib.ext import xfixes
from Xlib.protocol import event

# How long an owner may take over its answer before the change is given up.
READ_TIMEOUT = 5.0


class Keeper:
    def __init__(self, path, formats=False, pause=None, formats_delay=0.0, text_delay=0.0,
                 log=False):
        self.path = path
        self.ask_formats = formats
        self.pause = pause
        self.formats_delay = formats_delay
        self.text_delay = text_delay
        self.logging = log
        self.connection = display.Display()
        atom = self.connection.intern_atom
        self.clipboard, self.targets, self.utf8 = atom("CLIPBOARD"), atom("TARGETS"), atom("UTF8_STRING")
        self.texts = {self.utf8: "utf-8", Xatom.STRING: "latin-1", atom("TEXT"): "utf-8"}
        self.property = atom("VANTREL_KEEPER")
        root = self.connection.screen().root
        self.window = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                         event_mask=X.PropertyChangeMask)
        self.connection.xfixes_query_version()
        self.connection.xfixes_select_selection_input(root, self.clipboard,
                                                      xfixes.XFixesSetSelectionOwnerNotifyMask)
        self.connection.sync()
        self.owner_changed = self.connection.extension_event.SetSelectionOwnerNotify
        self.serving = None  # the text while this keeper owns the clipboard
        self.changed = False  # somebody else took the clipboard since it was last read
        self.last_change = time.monotonic()  # when it last began to read a change
        self.last_kept = None

    def run(self):
        while True:
            if self.changed:
                self.changed = False
                now = time.monotonic()
                slow = self.pause is not None and now - self.last_change >= self.pause
                self.last_change = now
                self.log(f"change{' after a pause' if slow else ''}")
                if slow:
                    self.linger(self.formats_delay)
                if self.ask_formats:
                    self.log("asks for the formats")
                    self.convert(self.targets)
                if slow:
                    self.linger(self.text_delay)
                self.log("asks for the text")
                text = self.read()
                self.log(f"read {text!r}")
                if text is not None:
                    self.keep(text)
                    self.take_over(text)
            else:
                self.handle(self.next_event())

    def log(self, what):
        if self.logging:
            print(f"{time.monotonic():.3f} {what}", file=sys.stderr, flush=True)

    def linger(self, seconds):
        """Does nothing of its own for this long, but serves the clipboard and notes changes."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            self.handle(self.next_event(left))

    def next_event(self, timeout=None):
        if not self.connection.pending_events():
            ready, _, _ = select.select([self.connection.fileno()], [], [], timeout)
            if not ready and not self.connection.pending_events():
                return None
        return self.connection.next_event()

    def handle(self, ev):
        """Serves requests and notes changes of owner; returns the event if it is left to the
        caller."""
        if ev is None:
            return None
        if (ev.type, getattr(ev, "sub_code", None)) == self.owner_changed:
            if ev.selection == self.clipboard and ev.owner != self.window:
                self.changed = True
        elif ev.type == X.SelectionClear:
            self.serving = None
        elif ev.type == X.SelectionRequest:
            self.answer(ev)
        else:
            return ev
        return None

    def wait_for(self, wanted):
        """Serves the clipboard until an event wanted(ev) is true for comes; returns it, or
        None after READ_TIMEOUT."""
        deadline = time.monotonic() + READ_TIMEOUT
        while (left := deadline - time.monotonic()) > 0:
            ev = self.handle(self.next_event(left))
            if ev is not None and wanted(ev):
                return ev
        return None

    def convert(self, target):
        """The clipboard's content in target, or None when its owner refuses or does not
        answer."""
        self.window.convert_selection(self.clipboard, target, self.property, X.CurrentTime)
        self.connection.flush()
        ev = self.wait_for(lambda ev: ev.type == X.SelectionNotify and ev.requestor == self.window)
        if ev is None or ev.property == X.NONE:
            return None
        reply = self.window.get_full_property(self.property, X.AnyPropertyType)
        self.window.delete_property(self.property)
        return None if reply is None else reply.value

    def read(self):
        """The clipboard's text, or None when its owner refuses or does not answer."""
        value = self.convert(self.utf8)
        return None if value is None else bytes(value).decode("utf-8", "replace")

    def keep(self, text):
        if text == self.last_kept:
            return
        self.last_kept = text
        with open(self.path, "ab") as file:
            file.write(text.encode() + b"\0")

    def take_over(self, text):
        # A claim needs the server's time of now: a change of our own window's property
        # brings it.
        self.window.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"vantrel-e2e keeper")
        ev = self.wait_for(lambda ev: ev.type == X.PropertyNotify and ev.window == self.window)
        if ev is None or self.changed:  # a newer change came in the meantime: that one is next
            return
        self.window.set_selection_owner(self.clipboard, ev.time)
        self.serving = text
        self.connection.flush()
        self.log("took the clipboard over")

    def answer(self, ev):
        prop = ev.property or ev.target
        if self.serving is None or ev.selection != self.clipboard:
            prop = X.NONE
        elif ev.target == self.targets:
            ev.requestor.change_property(prop, Xatom.ATOM, 32, [self.targets, *self.texts])
        elif ev.target in self.texts:
            ev.requestor.change_property(prop, ev.target, 8,
                                         self.serving.encode(self.texts[ev.target], "replace"))
        else:
            prop = X.NONE
        ev.requestor.send_event(event.SelectionNotify(
            time=ev.time, requestor=ev.requestor, selection=ev.selection, target=ev.target,
            property=prop))
        self.connection.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.partition("\n")[0])
    parser.add_argument("file")
    parser.add_argument("--formats", action="store_true")
    parser.add_argument("--pause", type=float)
    parser.add_argument("--formats-delay", type=float, default=0.0)
    parser.add_argument("--text-delay", type=float, default=0.0)
    parser.add_argument("--log", action="store_true")
    args = parser.parse_args()
    Keeper(args.file, args.formats, args.pause, args.formats_delay, args.text_delay,
           args.log).run()


if __name__ == "__main__":
    main()
