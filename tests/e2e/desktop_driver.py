"""Drives the real program the way a user does: X11 pointer and key events (xdotool) on an Xvfb
display, and the accessibility tree (AT-SPI) to find controls and read what they show.

The caller runs inside the project's network namespace wrapper and inside a private D-Bus session
(run.sh does both), so the program's broadcasts and its accessibility bus stay private.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib


class Timeout(AssertionError):
    pass


# When the run started, for the timing lines below.
STARTED = time.monotonic()
# A wait this long or longer is logged with its time: the log then shows where a slow run's time
# went, wait by wait, and the gaps between the lines what the steps themselves cost.
LOGGED_WAIT = 1.0


def log_time(text):
    print(f"e2e [{time.monotonic() - STARTED:7.1f} s] {text}", file=sys.stderr, flush=True)


def wait_for(what, probe, timeout=20.0, step=0.1):
    """Polls probe() until it answers something truthy; fails with `what` after timeout."""
    began = time.monotonic()
    end = began + timeout
    last_error = None
    polls = 0
    while time.monotonic() < end:
        polls += 1
        try:
            answer = probe()
            if answer:
                if time.monotonic() - began >= LOGGED_WAIT:
                    log_time(f"{time.monotonic() - began:.1f} s ({polls} looks) for {what}")
                return answer
        except Exception as error:  # the tree changes under us while the program builds it
            last_error = error
        time.sleep(step)
    log_time(f"gave up after {time.monotonic() - began:.1f} s ({polls} looks) on {what}")
    raise Timeout(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True).stdout.strip()


def move_pointer(x, y):
    """Puts the pointer at (x, y) and returns once the X server has it there. xdotool's --sync
    waits for the pointer to move, so a move to where it is already stalls about 15 s before
    xdotool gives up: a second click on the same button did that each time."""
    where = dict(line.split("=", 1) for line in xdotool("getmouselocation", "--shell").splitlines())
    if (int(where["X"]), int(where["Y"])) != (int(x), int(y)):
        xdotool("mousemove", "--sync", x, y)


class Display:
    """A private Xvfb screen; DISPLAY points at it while it runs.

    The server picks its number itself (-displayfd). Where the caller gave it a socket folder of
    its own (PARVOLAN_PRIVATE_X11, tests/e2e/run.sh), it takes no lock file in the shared /tmp
    either, so no other X server on the machine, coming or going, has any say in its number."""

    def __init__(self, width=1400, height=900):
        self.size = (width, height)
        self.process = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        private = ["-nolock"] if os.environ.get("PARVOLAN_PRIVATE_X11") == "1" else []
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), *private, "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        os.environ["DISPLAY"] = f":{number}"
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


class Program:
    """One run of the program under a given home folder; several runs may share one home."""

    def __init__(self, binary, home=None):
        self.binary = binary
        self.home = home or tempfile.mkdtemp(prefix="parvolan-e2e-")
        self.process = None
        self.pid = None
        # The harness's own files stay in a hidden folder: the program lists what lies in the
        # home's visible folders (Recents), and a log there would show on its pages.
        self.harness = os.path.join(self.home, ".e2e")
        os.makedirs(self.harness, exist_ok=True)
        self.log_path = os.path.join(self.harness, "program.log")

    @property
    def settings_path(self):
        return os.path.join(self.home, ".config", "parvolan", "settings.json")

    def command(self, arguments):
        """What is started: the program itself; a bench may start it under a profiler."""
        return [self.binary, *arguments]

    def program_pid(self):
        """The process running the program (the started one, unless `command` wraps it)."""
        return self.process.pid

    def start(self, *arguments, app_timeout=120):
        began = time.monotonic()
        runtime = os.path.join(self.harness, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ,
                   HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_RUNTIME_DIR=runtime,
                   QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.log = open(self.log_path, "a")
        self.process = subprocess.Popen(self.command(arguments), env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = wait_for("the program's process", self.program_pid, timeout=60)
        # A bound, not a pause: on a machine busy with other builds the second of two programs
        # started one after the other has taken over 30 s to register, and over 60 s at a load of 30.
        self.app = wait_for("the program in the accessibility tree", self._find_app, timeout=app_timeout)
        # Registered, the program still builds its window: with three busy loops on its two cores
        # that has taken longer than the default wait.
        self.frame = wait_for("the main window", lambda: self.first(self.app, role="frame"), timeout=60)
        self.window = wait_for("the main X window", self._find_window)
        # The sidebar fills in as the places load; controls are found once it stopped moving.
        wait_for("the sidebar's last row", lambda: self.first(name="Transfers", role="push button"), timeout=60)
        time.sleep(0.5)
        self.focus()
        log_time(f"the program started in {time.monotonic() - began:.1f} s")
        return self

    def stop(self, timeout=20):
        """Quits the way the system does at log-out (SIGTERM runs the exit steps) and waits."""
        if self.process and self.process.poll() is None:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError(f"the program did not quit within {timeout} s of SIGTERM")
        self.log.close()
        return self.process.returncode

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        # The library keeps the desktop's list of programs from the registry's signals; one missed
        # while a program registers hides it for good, so the list is read afresh on every look.
        desktop.clear_cache()
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.get_process_id() == self.pid:
                return app
        if self.process.poll() is not None:
            raise AssertionError(f"the program exited with {self.process.returncode}; see {self.log_path}")
        return None

    def _find_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                               capture_output=True, text=True).stdout.split()
        for window in found:
            geometry = xdotool("getwindowgeometry", window)
            if "Geometry: 1x1" not in geometry:
                return window
        return None

    # --- reading the interface ---

    def title(self):
        return xdotool("getwindowname", self.window)

    def walk(self, root=None, name=None, role=None, showing=True):
        """The nodes under root (the main window by default) with this name and role, in tree
        order, read as they are asked for: every read of a node is a round trip to the program."""
        stack = [root or self.frame]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            try:
                match = (name is None or node.name == name) and (role is None or node.getRoleName() == role)
                if match and showing and node.getRoleName() != "frame":
                    match = self.shown(node)
            except GLib.GError:
                # The item went away while the tree was read (a page or sheet closed): skip it.
                continue
            if match:
                yield node
            try:
                stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
            except GLib.GError:
                continue

    def all(self, root=None, name=None, role=None, showing=True):
        """Every node under root (the main window by default) with this name and role, in tree order."""
        return list(self.walk(root, name, role, showing))

    def first(self, root=None, name=None, role=None, showing=True):
        """The first such node in tree order: the walk ends there, not at the end of the tree."""
        return next(self.walk(root, name, role, showing), None)

    @staticmethod
    def children(node, role=None):
        found = (node.getChildAtIndex(i) for i in range(node.childCount))
        return [child for child in found if child is not None and (role is None or child.getRoleName() == role)]

    def find(self, name, role=None, timeout=10.0):
        return wait_for(f"{role or 'control'} {name!r}", lambda: self.first(name=name, role=role), timeout)

    def names(self, role):
        return [node.name for node in self.all(role=role)]

    @classmethod
    def shown(cls, node):
        """On screen: visible with a place of its own (Qt does not mark every shown item "showing")."""
        states = node.getState()
        if not states.contains(pyatspi.STATE_VISIBLE) and not states.contains(pyatspi.STATE_SHOWING):
            return False
        try:
            return cls.rect(node)[2] > 0
        except Exception:
            return False

    @staticmethod
    def rect(node):
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return extents.x, extents.y, extents.width, extents.height

    @classmethod
    def centre(cls, node):
        x, y, width, height = cls.rect(node)
        return x + width // 2, y + height // 2

    # --- acting on it ---

    def focus(self):
        x, y, width, height = self.rect(self.frame)
        xdotool("mousemove", x + width // 2, y + height // 2)
        xdotool("windowfocus", "--sync", self.window)

    def click(self, node, button=1):
        x, y = self.centre(node)
        move_pointer(x, y)
        time.sleep(0.05)
        xdotool("click", button)

    def press(self, *keys):
        for key in keys:
            xdotool("key", "--clearmodifiers", key)
            time.sleep(0.05)

    def drag(self, start, end, steps=12):
        """Presses at start, moves in steps to end and lets go, as a hand does."""
        move_pointer(*start)
        xdotool("mousedown", 1)
        for step in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * step // steps
            y = start[1] + (end[1] - start[1]) * step // steps
            move_pointer(x, y)
            time.sleep(0.02)
        xdotool("mouseup", 1)


def remove_home(program):
    shutil.rmtree(program.home, ignore_errors=True)
