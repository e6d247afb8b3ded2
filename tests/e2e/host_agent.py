"""One device of the two-host end-to-end test, run inside its virtual host under its own
dbus-run-session: it starts its own Xvfb screen and the program on it, then carries out the
steps the test sends over stdin, one JSON line each ({"code": "..."}), and answers one JSON line
on stdout ({"value": ...} or {"error": "...", "trace": "..."}).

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
from desktop_driver import Display, Program, remove_home, wait_for, xdotool  # noqa: E402


def helpers(program):
    def named(predicate, role=None, showing=True):
        """The first control whose accessible name satisfies predicate."""
        for node in program.all(role=role, showing=showing):
            if node.name and predicate(node.name):
                return node
        return None

    def wait_named(what, predicate, role=None, timeout=20.0):
        return wait_for(what, lambda: named(predicate, role), timeout)

    def press_button(name, timeout=20.0):
        program.click(program.find(name, "push button", timeout))

    return {"named": named, "wait_named": wait_named, "press_button": press_button}


def main():
    binary = sys.argv[1]
    replies = sys.stdout
    # Nothing else may write to the answers' channel.
    sys.stdout = sys.stderr
    with Display():
        program = Program(binary)
        scope = {"p": program, "home": program.home, "wait_for": wait_for, "xdotool": xdotool, "os": os,
                 "time": time, **helpers(program)}
        try:
            for line in sys.stdin:
                request = json.loads(line)
                try:
                    local = {}
                    exec(request["code"], scope, local)
                    answer = {"value": local.get("result")}
                except Exception as error:  # the test decides what a failed step means
                    answer = {"error": f"{type(error).__name__}: {error}", "trace": traceback.format_exc()}
                replies.write(json.dumps(answer, default=str) + "\n")
                replies.flush()
        finally:
            if program.process and program.process.poll() is None:
                program.stop()
            remove_home(program)


if __name__ == "__main__":
    main()
