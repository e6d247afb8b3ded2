#!/usr/bin/env python3
"""A browser the owner let in hears this computer's sound, in headless Chromium on another host.

Runs under scripts/lan 2: web_sound_host on h1 is the real web file server with the sound engine
behind its sound socket, over a stand-in host sound that plays a 440 Hz tone while it is captured;
chromedriver and Chromium run on h2, driven by this script from the segment's own side. The
owner's answers go to the server program's standard input.

The page is a test device of our own: a script run on the allowed page's own origin that speaks
the sound link's messages (hello, pings, an ask for the sound and its answer), counts the audio
packets that arrive, decodes them into Web Audio buffers and plays them through an AudioContext.
Covers: the owner is asked, under the name the server knows the browser by; the page hears about
100 packets a second of the tone that was played (its level and frequency as decoded); the owner's
refusal serves nothing; and a browser that asks for the fast road, at the start or later, gets
the plain stream while the host is never asked to send datagrams.

Usage: web_sound_e2e_test.py WEB_SOUND_HOST_PROGRAM   (exits 77 without chromium or its driver)
"""

import math
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_pages_browser_test import WebDriver, free_port, wait_for  # noqa: E402

SKIP = 77
SERVER_HOST = "10.77.0.1"
BROWSER_HOST = "10.77.0.2"
# This script's own address on the segment, from which it drives chromedriver on h2.
DRIVER_SIDE = "10.77.0.254"
PORT = 9999
ORIGIN = "http://%s:%d" % (SERVER_HOST, PORT)
TONE_HZ = 440.0
# The stand-in's tone: amplitude 12,000 of 32,768, so its level is that over the square root of 2.
TONE_RMS = 12000 / 32768 / math.sqrt(2)
HEARD_SECONDS = 4.0

# The test device: everything it hears stays in window.__sound for the checks to read.
PAGE = r"""
const s = window.__sound = {opened: false, closed: null, hostHas: null, steps: [], answers: {}, fasted: [],
                            streams: {}, bad: 0, peak: 0};
const ctx = new AudioContext({sampleRate: 48000});
const analyser = ctx.createAnalyser();
analyser.fftSize = 2048;
analyser.connect(ctx.destination);
const played = new Float32Array(analyser.fftSize);
setInterval(() => {
  analyser.getFloatTimeDomainData(played);
  for (const x of played) s.peak = Math.max(s.peak, Math.abs(x));
}, 50);
let playAt = 0;
const ws = new WebSocket('ws://' + location.host + '/peer-api/audio');
ws.binaryType = 'arraybuffer';
const send = (m) => ws.send(JSON.stringify(m));
window.__send = send;
ws.onopen = () => {
  s.opened = true;
  send({type: 'hello', v: 1, id: 'page-under-test', name: 'Test page', has: []});
};
ws.onclose = (e) => { s.closed = e.code; };
ws.onmessage = (e) => {
  if (typeof e.data !== 'string') return hear(e.data);
  const m = JSON.parse(e.data);
  if (m.type === 'hello') s.hostHas = m.has;
  else if (m.type === 'ping') send({type: 'pong', t: m.t, theirs: Math.round(performance.now() * 1000)});
  else if (m.type === 'step') s.steps.push([m.stream, m.step]);
  else if (m.type === 'answer') s.answers[m.stream] = m;
  else if (m.type === 'fasted') s.fasted.push(m);
};
function hear(bytes) {
  const v = new DataView(bytes);
  if (bytes.byteLength < 18 || v.getUint8(0) !== 0x56 || v.getUint8(1) !== 0x41 || v.getUint8(2) !== 1 ||
      v.getUint8(4) !== 0) { s.bad++; return; }
  const channels = v.getUint8(3);
  if ((channels !== 1 && channels !== 2) || bytes.byteLength !== 18 + channels * 960) { s.bad++; return; }
  const number = v.getUint8(5), seq = v.getUint32(6, true);
  const p = s.streams[number] || (s.streams[number] = {count: 0, arrivals: [], gaps: 0, seq: null, channels,
                                                       frames: 0, squares: 0, crossings: 0, last: 0});
  p.count++;
  p.arrivals.push(performance.now());
  if (p.seq !== null && seq !== ((p.seq + 1) >>> 0)) p.gaps++;
  p.seq = seq;
  const buffer = ctx.createBuffer(channels, 480, 48000);
  for (let c = 0; c < channels; c++) {
    const out = buffer.getChannelData(c);
    for (let i = 0; i < 480; i++) out[i] = v.getInt16(18 + 2 * (i * channels + c), true) / 32768;
  }
  // Measured on what the buffer holds, so the decoding is what is checked.
  for (const x of buffer.getChannelData(0)) {
    if (p.frames > 0 && (x >= 0) !== (p.last >= 0)) p.crossings++;
    p.squares += x * x;
    p.last = x;
    p.frames++;
  }
  const node = ctx.createBufferSource();
  node.buffer = buffer;
  node.connect(analyser);
  if (playAt < ctx.currentTime + 0.02) playAt = ctx.currentTime + 0.1;
  node.start(playAt);
  playAt += 480 / 48000;
}
"""

# The fast road a page would ask for: a datagram place on the browser's own host.
UDP = {"tag": 7, "key": "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=", "port": 47000, "ips": ["10.77.0.2"]}


class ServerProgram:
    """web_sound_host on h1: its printed lines in a queue, answers written to it."""

    def __init__(self, program, home, state):
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen")
        self.proc = subprocess.Popen(["ip", "netns", "exec", "h1", program, str(PORT), state], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.stdin = self.proc.stdin
        self.stdout = self.proc.stdout
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.stdout:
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

    def say(self, line, reply="OK"):
        self.stdin.write(line + "\n")
        self.stdin.flush()
        return self.expect(reply)

    def stop(self):
        try:
            self.stdin.write("quit\n")
            self.stdin.flush()
            self.proc.wait(15)
        except Exception:
            self.proc.kill()


def sound(driver):
    return driver.js("return window.__sound")


def stream_of(driver, number):
    return (sound(driver)["streams"] or {}).get(str(number))


def owner_answers(server, word):
    """The owner's sound question: (what it asks about, the question), answered `word`."""
    _, n, what, text = server.expect("SOUND").split(" ", 3)
    server.say("sound %s %s" % (n, word))
    return what, text


def let_in(driver, server):
    driver.go(ORIGIN + "/")
    wait_for(lambda: driver.js("return document.getElementById('velkAccess').dataset.state") == "pending", "waiting page")
    server.say("allow-view " + server.expect("ASK").split()[1])
    wait_for(lambda: driver.js("return document.body.dataset.access") == "view", "the allowed page")


def check_hears(driver, server):
    """The page asks for the sound, the owner allows it once, and the page hears the tone."""
    driver.js(PAGE)
    wait_for(lambda: sound(driver)["hostHas"] is not None, "the computer's hello")
    assert "sound" in sound(driver)["hostHas"], sound(driver)["hostHas"]
    driver.js("window.__send({type: 'ask', stream: 1, what: 'sound'})")
    what, text = owner_answers(server, "once")
    # The owner reads the name the server knows the browser by, never the page's own word.
    assert what == "sound" and text.endswith(" wants to hear this computer's sound"), text
    assert not text.startswith("Test page"), text
    wait_for(lambda: "1" in sound(driver)["answers"], "the answer to the ask")
    answer = sound(driver)["answers"]["1"]
    assert answer["ok"] is True and answer["channels"] == 2 and "fast" not in answer, answer
    assert [1, "ask"] in sound(driver)["steps"], sound(driver)["steps"]

    wait_for(lambda: (stream_of(driver, 1) or {}).get("count", 0) > 0, "the first packet")
    time.sleep(HEARD_SECONDS + 1.0)
    heard = stream_of(driver, 1)
    first = heard["arrivals"][0]
    # Past the first half second, whatever the start took.
    window = [t for t in heard["arrivals"] if first + 500 <= t < first + 500 + HEARD_SECONDS * 1000]
    rate = len(window) / HEARD_SECONDS
    level = math.sqrt(heard["squares"] / heard["frames"])
    hz = heard["crossings"] / 2 / (heard["frames"] / 48000)
    peak = sound(driver)["peak"]
    print("heard %d packets (%.1f a second), %d gaps, level %.4f, %.1f Hz, played peak %.3f" %
          (heard["count"], rate, heard["gaps"], level, hz, peak))
    assert heard["channels"] == 2 and sound(driver)["bad"] == 0, (heard["channels"], sound(driver)["bad"])
    assert 90 <= rate <= 110, rate
    assert heard["gaps"] == 0, heard["gaps"]
    assert abs(level - TONE_RMS) / TONE_RMS < 0.03, level
    assert abs(hz - TONE_HZ) / TONE_HZ < 0.02, hz
    # The AudioContext played what was decoded: the tone's peak went through it.
    assert peak > 0.3, peak


def check_refused(driver, server):
    """The owner says no: the page is told so, and nothing comes on that stream."""
    driver.js("window.__send({type: 'ask', stream: 3, what: 'sound'})")
    owner_answers(server, "no")
    wait_for(lambda: "3" in sound(driver)["answers"], "the refusal")
    answer = sound(driver)["answers"]["3"]
    assert answer["ok"] is False and answer["why"].endswith(" did not allow it"), answer
    time.sleep(0.5)
    assert stream_of(driver, 3) is None, stream_of(driver, 3)


def check_no_fast_road(driver, server):
    """Asked for the datagram road at the start, or later for a running stream: the plain stream."""
    driver.js("window.__send({type: 'ask', stream: 2, what: 'sound', fast: 'udp', udp: arguments[0]})", UDP)
    owner_answers(server, "once")
    wait_for(lambda: "2" in sound(driver)["answers"], "the answer to the fast ask")
    answer = sound(driver)["answers"]["2"]
    assert answer["ok"] is True and "fast" not in answer and "udp" not in answer, answer
    wait_for(lambda: (stream_of(driver, 2) or {}).get("count", 0) >= 50, "the fast ask's stream, plainly")

    before = stream_of(driver, 1)["count"]
    driver.js("window.__send({type: 'fast', stream: 1, road: 'udp', udp: arguments[0]})", UDP)
    wait_for(lambda: sound(driver)["fasted"], "the answer to the move")
    fasted = sound(driver)["fasted"][0]
    assert fasted["stream"] == 1 and fasted["ok"] is False and "udp" not in fasted, fasted
    wait_for(lambda: stream_of(driver, 1)["count"] >= before + 50, "the running stream, still plain")
    assert server.say("fast", "FAST") == "FAST 0"


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        print("chromium or chromedriver is missing; skipping")
        return SKIP
    if not os.environ.get("LAN_HOSTS"):
        print("run under scripts/lan 2")
        return 2
    started = time.time()
    work = tempfile.mkdtemp(prefix="parvolan-web-sound-")
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    os.makedirs(home)
    with open(os.path.join(home, "notes.txt"), "w") as f:
        f.write("a file to list\n")
    # This script stays on the segment's own side and drives Chromium on h2 through the segment:
    # moved onto h2 itself (a second `ip netns exec` from this process), it found only a loopback
    # there. The segment's address is inside the isolated namespace, like the hosts'.
    subprocess.run(["ip", "addr", "add", DRIVER_SIDE + "/24", "dev", "lanbr"], check=True)
    server = ServerProgram(sys.argv[1], home, os.path.join(work, "state"))
    driver_proc = None
    driver = None
    failures = 0
    try:
        assert server.expect("URL", 30).split()[1] == ORIGIN
        driver_port = free_port()
        driver_proc = subprocess.Popen(["ip", "netns", "exec", "h2", "chromedriver", "--port=%d" % driver_port,
                                        "--allowed-ips=" + DRIVER_SIDE], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=work))
        wait_for(lambda: urllib.request.urlopen("http://%s:%d/status" % (BROWSER_HOST, driver_port),
                                                timeout=2).status == 200, "chromedriver", 20)
        driver = WebDriver(driver_port, ["--autoplay-policy=no-user-gesture-required"], host=BROWSER_HOST)
        let_in(driver, server)
        # One after another on one page: each needs the link the first one opened.
        for name, check in (("an allowed browser hears the sound", lambda: check_hears(driver, server)),
                            ("the owner's no serves nothing", lambda: check_refused(driver, server)),
                            ("a browser gets no fast road", lambda: check_no_fast_road(driver, server))):
            try:
                check()
                print("ok - " + name)
            except Exception:
                failures += 1
                print("FAIL - " + name)
                traceback.print_exc()
                break
    finally:
        if driver:
            driver.quit()
        if driver_proc:
            driver_proc.terminate()
            try:
                driver_proc.wait(10)
            except subprocess.TimeoutExpired:
                driver_proc.kill()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("took %.1f s" % (time.time() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
