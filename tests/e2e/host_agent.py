"""One device of the two-host end-to-end test, run inside its virtual host under its own
dbus-run-session: it starts its own Xvfb screen and the program on it, then carries out the
steps the test sends over stdin, one JSON line each ({"code": "..."}), and answers one JSON line
on stdout after the mark "@answer " ({"value": ...} or {"error": "...", "trace": "..."}).

A step is Python run with `p` (the driven Program) and the helpers below in scope; it leaves
its answer in `result`. Each device thus keeps its own accessibility bus, and the test reads as
the user's actions on each screen.
"""

import json
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(__file__))
import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402
from desktop_driver import Display, Program, Timeout, move_pointer, remove_home, wait_for, xdotool  # noqa: E402


# Marks the answers' lines: the session bus this agent runs under, and the services it starts,
# write their own lines to the same output.
ANSWER = "@answer "


def helpers(program):
    def named(predicate, role=None, showing=True):
        """The first control whose accessible name satisfies predicate. The walk stops there, and
        asks whether a node is on screen only of one whose name fits: each ask is a round trip."""
        for node in program.walk(role=role, showing=False):
            if node.name and predicate(node.name):
                try:
                    if not showing or node.getRoleName() == "frame" or program.shown(node):
                        return node
                except GLib.GError:
                    continue  # gone while it was read
        return None

    def wait_named(what, predicate, role=None, timeout=20.0):
        return wait_for(what, lambda: named(predicate, role), timeout)

    def wait_toast(what, predicate, timeout=20.0):
        """A toast the program showed: it logs every one, and a loaded machine may draw one and take
        it away between two reads of the window's tree, never between two reads of the log."""
        def told():
            with open(program.log_path, encoding="utf-8", errors="replace") as log:
                return [line.split("[Toast] ", 1)[1].rstrip("\n") for line in log if "[Toast] " in line]
        return wait_for(what, lambda: [text for text in told() if predicate(text)], timeout)

    def tap(node, timeout=10.0):
        """Clicks a control once it stopped moving: sheets slide in, and a click on a moving sheet
        lands on whatever has moved under the pointer."""
        last = [None]

        def still():
            rect = program.rect(node)
            steady = rect == last[0]
            last[0] = rect
            return steady

        wait_for("the control to stop moving", still, timeout, step=0.15)
        program.click(node)

    def press_button(name, timeout=20.0):
        tap(program.find(name, "push button", timeout))

    def press_first(names, timeout=20.0):
        """Presses the first of these buttons found: a control whose words change with the state."""
        node = wait_for(f"one of {names}", lambda: next(
            (found for found in (program.first(name=name, role="push button") for name in names) if found), None),
            timeout)
        tap(node)

    def tap_named(what, predicate, role=None, timeout=20.0):
        """Clicks the control of that name once it stopped moving, found afresh when the one found
        went away meanwhile: a list that redraws its rows makes their controls anew."""
        deadline = time.monotonic() + timeout
        while True:
            node = wait_named(what, predicate, role, timeout=max(1.0, deadline - time.monotonic()))
            try:
                return tap(node, timeout=max(1.0, min(10.0, deadline - time.monotonic())))
            except Timeout:
                if time.monotonic() > deadline:
                    raise

    def select_tile(what, predicate, role="push button", timeout=30.0):
        """Selects a tile with one click and waits until the tile of that name says it is
        selected. The tile is looked up afresh each time: a page that reads its folder again
        makes its tiles anew, and a click that landed on the old one is lost; the click is then
        repeated, never within a double click's time, so nothing opens."""
        def selected():
            node = named(predicate, role)
            return node if node is not None and node.getState().contains(pyatspi.STATE_SELECTED) else None

        deadline = time.monotonic() + timeout
        while True:
            tap_named(what, predicate, role, timeout=max(1.0, deadline - time.monotonic()))
            try:
                return wait_for(f"{what} selected", selected, timeout=3.0)
            except Timeout:
                if time.monotonic() > deadline:
                    raise

    return {"named": named, "wait_named": wait_named, "wait_toast": wait_toast, "tap": tap, "tap_named": tap_named, "press_button": press_button,
            "press_first": press_first, "select_tile": select_tile}


def main():
    binary = sys.argv[1]
    # Nothing else may write to the answers' channel: the answers keep a copy of it, and the
    # process's own standard output (inherited by the bus services it starts) goes to stderr.
    replies = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    with Display():
        program = Program(binary)
        scope = {"p": program, "home": program.home, "wait_for": wait_for, "xdotool": xdotool, "move_pointer": move_pointer, "os": os,
                 "time": time, **helpers(program)}
        try:
            for line in sys.stdin:
                request = json.loads(line)
                try:
                    # One namespace per step: names a step defines are then seen by the
                    # lambdas it defines too (a separate locals mapping hides them).
                    names = dict(scope)
                    exec(request["code"], names)
                    answer = {"value": names.get("result")}
                except Exception as error:  # the test decides what a failed step means
                    answer = {"error": f"{type(error).__name__}: {error}", "trace": traceback.format_exc()}
                replies.write(ANSWER + json.dumps(answer, default=str) + "\n")
                replies.flush()
        finally:
            if program.process and program.process.poll() is None:
                program.stop()
            remove_home(program)


if __name__ == "__main__":
    main()
