"""A clipboard reader that polls, as a download manager's clipboard monitor does: every
PERIOD seconds, changed or not, it asks the CLIPBOARD's owner for the formats (TARGETS), then
for the text (UTF8_STRING), and appends each text unlike the one it read last, and a NUL,
to FILE. A change that it sees a pause after the one before slows it down for a while, as a
program in a garbage-collected runtime is slow once it wakes up: its next looks come
SLOW_PERIOD apart. Each look is timed from the start of the one before, so that a slow
answer does not shift the ones after it. With --new-window each look asks from a new window,
and the one before is destroyed.

    poller.py FILE [--period 1.0] [--pause 3] [--slow-period 1.4] [--slow-looks 4] [--new-window]
              [--log]

Options make it look as a clipboard monitor in such a runtime does, which keeps the formats
it was told and is told of every new owner of the clipboard (XFixes):
    --text-delay MIN-MAX    it asks for the text a random time of MIN to MAX seconds after it
                            asked for the formats (one number: always that long)
    --backoff SECONDS       a look whose text read failed, or during which the clipboard got a
                            new owner (so that the text may not be the one whose formats it
                            asked), stores nothing, and the next look comes SECONDS after it
    --looks FILE            append a line to FILE the moment the owner was asked for the
                            formats (the X server has handled the request), for a test to time
                            a change inside the look
    --log                   tell on stderr what each look found, at the monotonic second it began
"""

import argparse
import random
import select
import sys
import time

from Xlib import X, display
from Xlib.ext import xfixes

# How long an owner may take over its answer before the look is given up.
ANSWER_TIMEOUT = 5.0


def delay_range(text):
    low, _, high = text.partition("-")
    low = float(low)
    high = float(high) if high else low
    if not 0 <= low <= high:
        raise argparse.ArgumentTypeError(f"not a range of seconds: {text!r}")
    return low, high


class Poller:
    def __init__(self, args):
        self.args = args
        self.connection = display.Display()
        atom = self.connection.intern_atom
        self.clipboard, self.targets, self.utf8 = atom("CLIPBOARD"), atom("TARGETS"), atom("UTF8_STRING")
        self.property = atom("VANTREL_POLLER")
        root = self.connection.screen().root
        self.window = self.new_window()
        self.watching = args.backoff is not None
        if self.watching:
            self.connection.xfixes_query_version()
            self.connection.xfixes_select_selection_input(
                root, self.clipboard, xfixes.XFixesSetSelectionOwnerNotifyMask)
            self.owner_changed = self.connection.extension_event.SetSelectionOwnerNotify
        self.connection.sync()
        self.new_owner = False  # the clipboard changed hands since this look began
        self.last_text = None
        self.last_change = time.monotonic()  # when it last saw the text change

    def run(self):
        slow_looks = 0
        next_look = time.monotonic()
        while True:
            time.sleep(max(0.0, next_look - time.monotonic()))
            started = time.monotonic()
            if self.args.new_window:
                self.window.destroy()
                self.window = self.new_window()
            formats, text = self.look()
            failed = self.failure(formats, text)
            if failed:
                self.log(started, f"backs off: {failed}")
                next_look = time.monotonic() + self.args.backoff
                continue
            if text is not None and text != self.last_text:
                if started - self.last_change >= self.args.pause:
                    slow_looks = self.args.slow_looks
                self.last_change = started
                self.last_text = text
                with open(self.args.file, "ab") as file:
                    file.write(text.encode() + b"\0")
                self.log(started, f"read {text!r}")
            else:
                self.log(started, "no change" if text is not None else "no text")
            if slow_looks > 0:
                slow_looks -= 1
                next_look += self.args.slow_period
            else:
                next_look += self.args.period
            # A look that took longer than a period is followed by the next one at once.
            next_look = max(next_look, time.monotonic())

    def new_window(self):
        return self.connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)

    def look(self):
        """Asks for the formats, then for the text; returns both (None for either that the
        owner refused or did not give)."""
        if self.watching:
            # Owners that came before this look are its clipboard, not a change within it.
            self.connection.sync()
            while self.connection.pending_events():
                self.connection.next_event()
            self.new_owner = False
        asked = time.monotonic()
        self.ask(self.targets)
        if self.args.looks:
            self.connection.sync()  # the owner has been asked: what changes now is in the look
            with open(self.args.looks, "a") as looks:
                looks.write(f"{asked:.3f}\n")
        formats = self.answer(self.targets)
        low, high = self.args.text_delay
        if high > 0:
            time.sleep(max(0.0, asked + random.uniform(low, high) - time.monotonic()))
        value = self.convert(self.utf8)
        text = None if value is None else bytes(value).decode("utf-8", "replace")
        return formats, text

    def failure(self, formats, text):
        """Why the look is given up (with --backoff), or None."""
        if not self.watching:
            return None
        if self.new_owner:
            return "the clipboard changed hands between the formats and the text"
        if formats is not None and text is None:
            return "no text though the formats came"
        return None

    def convert(self, target):
        """The clipboard's content in target, or None when nobody owns it, the owner refuses
        or does not answer."""
        self.ask(target)
        return self.answer(target)

    def ask(self, target):
        self.window.convert_selection(self.clipboard, target, self.property, X.CurrentTime)
        self.connection.flush()

    def answer(self, target):
        deadline = time.monotonic() + ANSWER_TIMEOUT
        while (left := deadline - time.monotonic()) > 0:
            if not self.connection.pending_events():
                select.select([self.connection.fileno()], [], [], left)
                if not self.connection.pending_events():
                    continue
            ev = self.connection.next_event()
            if self.watching and (ev.type, getattr(ev, "sub_code", None)) == self.owner_changed:
                self.new_owner = self.new_owner or ev.selection == self.clipboard
            elif (ev.type == X.SelectionNotify and ev.requestor == self.window
                  and ev.target == target):
                if ev.property == X.NONE:
                    return None
                reply = self.window.get_full_property(self.property, X.AnyPropertyType)
                self.window.delete_property(self.property)
                return None if reply is None else reply.value
        return None

    def log(self, started, what):
        if self.args.log:
            print(f"{started:.3f} {what}", file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.partition("\n")[0])
    parser.add_argument("file")
    parser.add_argument("--period", type=float, default=1.0)
    parser.add_argument("--pause", type=float, default=3.0)
    parser.add_argument("--slow-period", type=float, default=1.4)
    parser.add_argument("--slow-looks", type=int, default=4)
    parser.add_argument("--text-delay", type=delay_range, default=(0.0, 0.0), metavar="MIN-MAX")
    parser.add_argument("--backoff", type=float, metavar="SECONDS")
    parser.add_argument("--looks", metavar="FILE")
    parser.add_argument("--new-window", action="store_true")
    parser.add_argument("--log", action="store_true")
    Poller(parser.parse_args()).run()


if __name__ == "__main__":
    main()
