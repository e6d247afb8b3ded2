#!/usr/bin/env python3
"""A browser the owner let in hears this computer's sound, in headless Chromium on another host.

Runs under scripts/lan 2: web_sound_host on h1 is the real web file server with the sound engine
behind its sound socket, over a stand-in host sound that plays a 440 Hz tone while it is captured;
chromedriver and Chromium run on h2, driven by this script from the segment's own side. The
owner's answers go to the server program's standard input.

The browser application's own sound control is what listens: the test opens "/app/", presses
"Listen to this computer" and reads what the application's sound module counts (packets received,
decoded and played, the decoded level and zero-crossing frequency). Covers: the owner is asked,
under the name the server knows the browser by, while the page says it waits for the owner; the
page plays about 100 packets a second of the tone that was played; Stop ends the sound; the
owner's refusal is shown with the engine's reason and serves nothing. The application never asks
for a fast road, so a script of the test's own asks for one, at the start and later, and gets the
plain stream while the host is never asked to send datagrams.

Usage: web_sound_e2e_test.py WEB_SOUND_HOST_PROGRAM   (exits 77 without chromium or its driver)
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_run import SKIP, HeadlessChromium, HostProgram, chromium_missing, run_checks  # noqa: E402
from web_pages_browser_test import wait_for  # noqa: E402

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

# A test device of its own for the fast road, which the application never asks for: it says
# hello, answers pings, and counts the packets of each stream.
FAST_PAGE = r"""
const s = window.__fast = {answers: {}, fasted: [], streams: {}};
const ws = new WebSocket('ws://' + location.host + '/peer-api/audio');
ws.binaryType = 'arraybuffer';
const send = (m) => ws.send(JSON.stringify(m));
window.__send = send;
ws.onopen = () => send({type: 'hello', v: 1, id: 'fast-test', name: 'Test page', has: []});
ws.onmessage = (e) => {
  if (typeof e.data !== 'string') {
    const number = new DataView(e.data).getUint8(5);
    s.streams[number] = (s.streams[number] || 0) + 1;
    return;
  }
  const m = JSON.parse(e.data);
  if (m.type === 'hello') s.hello = true;
  else if (m.type === 'ping') send({type: 'pong', t: m.t, theirs: Math.round(performance.now() * 1000)});
  else if (m.type === 'answer') s.answers[m.stream] = m;
  else if (m.type === 'fasted') s.fasted.push(m);
};
"""

# The fast road a page would ask for: a datagram place on the browser's own host.
UDP = {"tag": 7, "key": "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=", "port": 47000, "ips": ["10.77.0.2"]}


def heard(driver):
    """What the application's sound module counted since its control was last pressed."""
    return driver.js("return import('/app/sound.js').then((m) => m.heardSoFar())")


def sound_state(driver):
    return driver.js("return document.getElementById('sound').dataset.state")


def sound_status(driver):
    return driver.js("return document.getElementById('sound-status').textContent")


def owner_answers(server, word, before=None):
    """The owner's sound question: (what it asks about, the question), answered `word`;
    `before` runs while the question waits."""
    _, n, what, text = server.expect("SOUND").split(" ", 3)
    if before:
        before()
    server.say("sound %s %s" % (n, word))
    return what, text


def let_in(driver, server):
    driver.go(ORIGIN + "/")
    wait_for(lambda: driver.js("return document.getElementById('velkAccess').dataset.state") == "pending", "waiting page")
    server.say("allow-view " + server.expect("ASK").split()[1])
    wait_for(lambda: driver.js("return document.body.dataset.access") == "view", "the allowed page")
    driver.go(ORIGIN + "/app/")
    wait_for(lambda: driver.js("return !document.getElementById('sound').hidden"), "the application's sound control")


def check_hears(driver, server):
    """Listen is pressed, the owner allows it once, and the application plays the tone."""
    driver.click("#sound-toggle")

    def page_waits_for_the_owner():
        wait_for(lambda: sound_state(driver) == "waiting", "the page waiting for the owner")
        assert sound_status(driver).startswith("Waiting for the owner of "), sound_status(driver)

    what, text = owner_answers(server, "once", page_waits_for_the_owner)
    # The owner reads the name the server knows the browser by, never the page's own word.
    assert what == "sound" and text.endswith(" wants to hear this computer's sound"), text
    assert not text.startswith("Browser wants"), text
    print("the owner was asked: " + text)
    wait_for(lambda: sound_state(driver) == "playing", "the page playing")
    assert driver.js("return document.getElementById('sound-toggle').textContent") == "Stop"

    wait_for(lambda: heard(driver)["received"] > 0, "the first packet")
    # Past the first half second, whatever the start took.
    time.sleep(0.5)
    first = heard(driver)
    time.sleep(HEARD_SECONDS)
    last = heard(driver)
    rate = (last["received"] - first["received"]) / ((last["at"] - first["at"]) / 1000)
    decoded = last["decoded"] - first["decoded"]
    played = last["played"] - first["played"]
    print("heard %d packets (%.1f a second), %d gaps, %d late, %d skipped, level %.4f, %.1f Hz, "
          "played %d of %d decoded in the window" % (last["received"], rate, last["gaps"], last["late"],
                                                     last["skipped"], last["level"], last["hz"], played, decoded))
    assert last["channels"] == 2 and last["bad"] == 0, last
    assert 90 <= rate <= 110, rate
    assert last["gaps"] == 0, last["gaps"]
    assert abs(last["level"] - TONE_RMS) / TONE_RMS < 0.03, last["level"]
    assert abs(last["hz"] - TONE_HZ) / TONE_HZ < 0.02, last["hz"]
    # The AudioContext played what was decoded, not only queued it.
    assert played >= 0.9 * decoded, (played, decoded)


def check_stops(driver):
    """Stop ends the sound: the page is back at rest and no more packets come."""
    driver.click("#sound-toggle")
    wait_for(lambda: sound_state(driver) == "idle", "the stopped page")
    assert driver.js("return document.getElementById('sound-toggle').textContent") == "Listen to this computer"
    stopped = heard(driver)["received"]
    time.sleep(0.3)
    assert heard(driver)["received"] == stopped, (stopped, heard(driver))


def check_refused(driver, server):
    """The owner says no: the page shows the engine's reason, and no sound comes."""
    driver.click("#sound-toggle")
    owner_answers(server, "no")
    wait_for(lambda: sound_state(driver) == "refused", "the refusal")
    assert sound_status(driver).endswith(" did not allow it"), sound_status(driver)
    assert driver.js("return document.getElementById('sound-toggle').textContent") == "Listen to this computer"
    # The page closed its socket with the refusal, so nothing can come after this.
    assert heard(driver)["received"] == 0, heard(driver)


def fast(driver):
    return driver.js("return window.__fast")


def check_no_fast_road(driver, server):
    """Asked for the datagram road at the start, or later for the running stream: the plain stream."""
    driver.js(FAST_PAGE)
    wait_for(lambda: fast(driver).get("hello"), "the computer's hello")
    driver.js("window.__send({type: 'ask', stream: 2, what: 'sound', fast: 'udp', udp: arguments[0]})", UDP)
    owner_answers(server, "once")
    wait_for(lambda: "2" in fast(driver)["answers"], "the answer to the fast ask")
    answer = fast(driver)["answers"]["2"]
    assert answer["ok"] is True and answer["channels"] == 2, answer
    assert "fast" not in answer and "udp" not in answer, answer
    wait_for(lambda: fast(driver)["streams"].get("2", 0) >= 50, "the fast ask's stream, plainly")

    before = fast(driver)["streams"]["2"]
    driver.js("window.__send({type: 'fast', stream: 2, road: 'udp', udp: arguments[0]})", UDP)
    wait_for(lambda: fast(driver)["fasted"], "the answer to the move")
    fasted = fast(driver)["fasted"][0]
    assert fasted["stream"] == 2 and fasted["ok"] is False and "udp" not in fasted, fasted
    wait_for(lambda: fast(driver)["streams"]["2"] >= before + 50, "the running stream, still plain")
    assert server.say("fast", "FAST") == "FAST 0"


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if chromium_missing():
        print(chromium_missing())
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
    server = HostProgram([sys.argv[1], str(PORT), os.path.join(work, "state")], home)
    chromium = None
    failures = 0
    try:
        assert server.expect("URL", 30).split()[1] == ORIGIN
        chromium = HeadlessChromium(work, netns="h2", host=BROWSER_HOST, allowed_ips=DRIVER_SIDE,
                                    extra_args=["--autoplay-policy=no-user-gesture-required"])
        driver = chromium.driver
        let_in(driver, server)
        # One after another on one page, each starting where the one before left it.
        failures = run_checks((("an allowed browser hears the sound", lambda: check_hears(driver, server)),
                               ("stop ends the sound", lambda: check_stops(driver)),
                               ("the owner's no serves nothing", lambda: check_refused(driver, server)),
                               ("a browser gets no fast road", lambda: check_no_fast_road(driver, server))),
                              stop_at_first_failure=True)
    finally:
        if chromium:
            chromium.close()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("took %.1f s" % (time.time() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
