"""A sound server of the test's own for end-to-end tests: PipeWire and WirePlumber with a test
speaker and a test microphone (tests/support/private_pipewire.sh under dbus-run-session), in a
private runtime folder. Hand `environment()` to the program and the tools that should meet there;
leaving the `with` block ends the servers by the script's PID."""

import ctypes
import os
import signal
import subprocess
import tempfile

def _end_with_parent():
    # Should the test die before it ends the servers, the session hears SIGTERM and the script,
    # which watches the session, ends them.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "private_pipewire.sh")


class PrivatePipeWire:
    def __init__(self, pulse=False):
        self.pulse = pulse
        self.runtime = None
        self._folder = None
        self._session = None
        self._pid = 0

    def __enter__(self):
        self._folder = tempfile.TemporaryDirectory(prefix="parvolan-sound-")
        self.runtime = os.path.join(self._folder.name, "runtime")
        arguments = ["dbus-run-session", "--", SCRIPT, self.runtime] + (["pulse"] if self.pulse else [])
        self._session = subprocess.Popen(arguments, stdout=subprocess.PIPE, text=True, preexec_fn=_end_with_parent)
        self._pid = int(self._session.stdout.readline().strip() or 0)
        state = self._session.stdout.readline().strip()
        if state != "ready":
            self.__exit__(None, None, None)
            raise RuntimeError("the private sound server did not start (%s)" % state)
        return self

    def environment(self, base=None):
        environment = dict(os.environ if base is None else base)
        environment["XDG_RUNTIME_DIR"] = self.runtime
        environment.pop("PIPEWIRE_RUNTIME_DIR", None)
        environment.pop("PIPEWIRE_REMOTE", None)
        environment["PULSE_SERVER"] = "unix:" + os.path.join(self.runtime, "pulse", "native")
        return environment

    def __exit__(self, *exc):
        if self._pid > 0:
            try:
                os.kill(self._pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self._pid = 0
        if self._session is not None:
            try:
                self._session.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._session.kill()
                self._session.wait()
            self._session.stdout.close()
            self._session = None
        if self._folder is not None:
            self._folder.cleanup()
            self._folder = None
        return False
