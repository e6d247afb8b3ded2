"""What the browser end-to-end runs share: the host program on h1 standing in for the owner, headless
Chromium behind its driver, and the named checks run one after another.

The host programs print what they need the owner to answer ("ASK <id> <code>", "URL <address>",
...) and take the owner's answers as lines on their standard input; Chromium runs behind
chromedriver, on this host or on another one of the segment.
"""

import os
import queue
import shutil
import subprocess
import threading
import time
import traceback
import urllib.request

from web_pages_browser_test import WebDriver, free_port, wait_for

SKIP = 77


def chromium_missing():
    """A reason to skip when this machine has no headless Chromium to drive, else None."""
    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        return "chromium or chromedriver is missing; skipping"
    return None


class HostProgram:
    """A host program on h1: its printed lines in a queue, the owner's lines written to it."""

    def __init__(self, argv, home):
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen")
        self.proc = subprocess.Popen(["ip", "netns", "exec", "h1"] + list(argv), env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def expect(self, prefix, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.time()))
            except queue.Empty:
                break
            if line.startswith(prefix):
                return line
        raise AssertionError("the server printed no %r" % prefix)

    def tell(self, line):
        """Writes one of the owner's lines, waiting for no reply."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def say(self, line, reply="OK"):
        """Writes one of the owner's lines and answers the program's reply."""
        self.tell(line)
        return self.expect(reply)

    def stop(self):
        try:
            self.tell("quit")
            self.proc.wait(15)
        except Exception:
            self.proc.kill()


class HeadlessChromium:
    """chromedriver with one headless Chromium session, on this host or, given `netns` and the
    address it is reached at, on another host of the segment; `work` is its home."""

    def __init__(self, work, netns=None, host="127.0.0.1", allowed_ips=None, extra_args=()):
        port = free_port()
        command = ["chromedriver", "--port=%d" % port]
        if allowed_ips:
            command.append("--allowed-ips=" + allowed_ips)
        if netns:
            command = ["ip", "netns", "exec", netns] + command
        self.proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, HOME=work))
        self.driver = None
        try:
            wait_for(lambda: urllib.request.urlopen("http://%s:%d/status" % (host, port), timeout=2).status == 200,
                     "chromedriver", 20)
            self.driver = WebDriver(port, extra_args, host=host)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.driver:
            self.driver.quit()
            self.driver = None
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def run_checks(checks, stop_at_first_failure=False):
    """Runs (name, check) pairs in order, printing each one's outcome; answers how many failed."""
    failures = 0
    for name, check in checks:
        try:
            check()
            print("ok - " + name)
        except Exception:
            failures += 1
            print("FAIL - " + name)
            traceback.print_exc()
            if stop_at_first_failure:
                break
    return failures
