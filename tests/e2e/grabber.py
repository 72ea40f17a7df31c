"""Takes the clipboard every 10 ms with a text of its own ("grabbed 1", "grabbed 2", ...) and
serves it, reading nothing: a program that fights over the clipboard.

    grabber.py          # on $DISPLAY
"""

import select
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

EVERY = 0.01


def main():
    connection = display.Display()
    atom = connection.intern_atom
    clipboard, targets = atom("CLIPBOARD"), atom("TARGETS")
    texts = {atom("UTF8_STRING"), Xatom.STRING, atom("TEXT")}
    window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    text, count = b"", 0
    next_claim = time.monotonic()
    while True:
        if time.monotonic() >= next_claim:
            count += 1
            text = f"grabbed {count}".encode()
            window.set_selection_owner(clipboard, X.CurrentTime)
            connection.flush()
            next_claim = time.monotonic() + EVERY
        while connection.pending_events():
            ev = connection.next_event()
            if ev.type != X.SelectionRequest:
                continue
            prop = ev.property or ev.target
            if ev.target == targets:
                ev.requestor.change_property(prop, Xatom.ATOM, 32, [targets, *texts])
            elif ev.target in texts:
                ev.requestor.change_property(prop, ev.target, 8, text)
            else:
                prop = X.NONE
            ev.requestor.send_event(event.SelectionNotify(
                time=ev.time, requestor=ev.requestor, selection=ev.selection, target=ev.target,
                property=prop))
            connection.flush()
        select.select([connection.fileno()], [], [], max(0.0, next_claim - time.monotonic()))


if __name__ == "__main__":
    main()
