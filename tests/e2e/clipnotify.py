"""Waits until the clipboard changes owner, then exits, as clipnotify does.

    clipnotify.py          # on $DISPLAY

A shell loop around it reads every change from a new process (readers.ProcessPerChange).
"""

from Xlib import display
from Xlib.ext import xfixes


def main():
    connection = display.Display()
    connection.xfixes_query_version()
    connection.xfixes_select_selection_input(connection.screen().root,
                                             connection.intern_atom("CLIPBOARD"),
                                             xfixes.XFixesSetSelectionOwnerNotifyMask)
    connection.sync()  # next_event() alone would not send the request
    changed = connection.extension_event.SetSelectionOwnerNotify
    while True:
        ev = connection.next_event()
        if (ev.type, getattr(ev, "sub_code", None)) == changed:
            return


if __name__ == "__main__":
    main()
