"""Sound between two computers, through their windows only: two real programs on two virtual hosts
(h1 is A, h2 is B), each with its own X screen, D-Bus session and sound server (PipeWire and
WirePlumber with a test speaker and a test microphone).

A pairs with B. A's owner plays A's sound on B from B's page (the Speaker tile); B's owner is
asked and allows once: a tone another program plays on A comes out of B's speaker (B's speaker
recorded), and A's Stop all ends it on both sides: B's speaker falls silent, A's Speaker tile goes
back to off and B's line of what it lends goes. Once is not kept: the next tap asks
again, and B's owner allows for next time too; that is kept across a restart of B's program, which
then plays A's sound without asking. Then B's microphone (another tone fed into B's test
microphone) plays on A's speaker, and once A's owner adds Parvolan Mic, a program on A recording
from it hears B's tone. That share takes the datagram road (B's host sends the microphone to A's
host itself); with B's datagrams held back, A falls back to the plain stream and still hears B.
"""

import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from two_hosts_e2e_test import Host  # noqa: E402
from link_filter import LinkFilter  # noqa: E402

# The tone A's other program plays, and how loud: far from anything else on either speaker.
TONE_HZ = 997
# The tone fed into B's microphone: apart from A's, so neither is taken for the other.
MIC_HZ = 661
TONE_LEVEL = 0.5
# Heard: within a few dB of what was played (each end's volumes are at 100 %). Silent: 30 dB down.
HEARD_DB = -6.0
SILENT_DB = -30.0
# scripts/lan gives host hK the address 10.77.0.K.
B_IP = "10.77.0.2"
# A's engine gives up a datagram road that brought nothing for 3 s: no fall back is seen sooner
# than this after the datagrams stop (the counts are read every quarter second).
STALL_AT_LEAST_S = 2.5
# How long after the datagrams are let through again none may come back.
BANNED_FOR_S = 10.0

# Defined in a step: the device's own sound server, started before its program, which then plays
# and captures there (its runtime folder is the program's own, so the server's is named apart).
SOUND_UP = """
import sys
sys.path.insert(0, {here!r})
from private_pipewire import PrivatePipeWire
p.sound = PrivatePipeWire().__enter__()
p.label = {label!r}
os.environ['PIPEWIRE_RUNTIME_DIR'] = p.sound.runtime
os.environ.pop('PULSE_SERVER', None)
result = True"""

# Defined in a step: `level_on_speaker(seconds)`, the tone's level on this device's speaker in dB
# of the level played (its monitor recorded by another program, the tone found by Goertzel), and
# `play_tone(seconds)`, another program playing the tone on this device's default output.
SOUND_TOOLS = f"""
import math, struct, subprocess, wave
def _goertzel(samples, hz, rate=48000):
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / len(samples)
def level_on_speaker(seconds, device='test-speaker', hz={TONE_HZ}, monitor=True):
    # monitor: what the device plays (a sink's monitor), else what it captures (a source).
    path = os.path.join(p.harness, 'speaker.wav')
    heard_from = ['-P', '{{ stream.capture.sink = true }}'] if monitor else []
    recorder = subprocess.Popen(['pw-record', '--target', device, *heard_from,
                                 '--rate', '48000', '--channels', '2', '--format', 's16', path],
                                stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    recorder.terminate()
    recorder.wait(timeout=10)
    if os.environ.get('PARVOLAN_KEEP_SOUND'):  # a folder to keep each recording in, to listen to
        import shutil
        shutil.copy(path, os.path.join(os.environ['PARVOLAN_KEEP_SOUND'], '%s-%.0f.wav' % (p.label, time.time() * 1000)))
    with wave.open(path, 'rb') as heard:
        frames = heard.readframes(heard.getnframes())
    left = [value / 32768.0 for value in struct.unpack('<%dh' % (len(frames) // 2), frames)[0::2]]
    # The recorder links a moment after it starts: the last second only, in 10 ms windows, whose
    # median is the tone's level: a gap on a loaded machine moves the tone's phase, which one
    # window over the whole second would count as the tone missing.
    tail = left[-48000:]
    if len(tail) < 24000:
        return -200.0
    levels = sorted(_goertzel(tail[at:at + 480], hz) for at in range(0, len(tail) - 479, 480))
    return 20 * math.log10(max(levels[len(levels) // 2], 1e-10) / {TONE_LEVEL})
def play_tone(seconds, hz={TONE_HZ}, target=None):
    # On the default output, or into target (the test microphone's feed).
    path = os.path.join(p.harness, 'tone-%d.wav' % hz)
    with wave.open(path, 'wb') as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(48000)
        one = b''.join(struct.pack('<hh', v, v) for v in
                       (int(32767 * {TONE_LEVEL} * math.sin(2 * math.pi * hz * n / 48000)) for n in range(48000)))
        out.writeframes(one * int(seconds))
    return subprocess.Popen(['pw-play', *(['--target', target] if target else []), path], stderr=subprocess.DEVNULL)
def heard_until(seconds, **where):
    # The tone's levels, recorded until it is heard (or the seconds have passed).
    end = time.monotonic() + seconds
    levels = [level_on_speaker(1.5, **where)]
    while levels[-1] < {HEARD_DB} and time.monotonic() < end:
        levels.append(level_on_speaker(1.5, **where))
    return levels
"""


def share_tile(name_of_b, label):
    """Defined in a step: `tile()`, the share's tile on B's page (`label`: "Speaker", "Microphone"),
    found afresh (the page remakes it); B's page is opened first where it is not on show."""
    return (f"tile = lambda: named(lambda n: n.startswith({label!r} + ', '), 'push button')\n"
            f"tap(wait_named(\"B's page\", lambda n: n == 'Open ' + {name_of_b!r}, 'push button', timeout=90)) "
            f"if tile() is None else None\n")


class TwoHostsSoundTest(unittest.TestCase):
    def setUp(self):
        self.sound_up()
        for host in (self.a, self.b):
            host.do("p.start(); result = True", timeout=180)

    def sound_up(self):
        """The two devices with their sound servers, their programs not yet started."""
        self.a = Host("A", "h1")
        self.b = Host("B", "h2")
        self.addCleanup(self.b.close)
        self.addCleanup(self.a.close)
        for host in (self.a, self.b):
            # The program goes before its sound server does.
            self.addCleanup(host.do, "p.stop()\nif hasattr(p, 'sound'): p.sound.__exit__(None, None, None)\nresult = True", 60)
            host.do(SOUND_UP.format(here=HERE, label=host.label), timeout=60)

    def test_a_plays_its_sound_on_b(self):
        try:
            self.play_on_b()
        except BaseException:
            for host in (self.a, self.b):
                sys.stderr.write(f"\n--- program log of {host.label} ---\n{host.program_log()}\n")
                sys.stderr.write(f"--- what {host.label} shows ---\n{host.shown()}\n")
                sys.stderr.write(f"--- sound trace of {host.label} ---\n{self.trace_of(host)}\n")
            try:
                sys.stderr.write("A's speaker, its private sink: " + repr(self.a.do(SOUND_TOOLS + (
                    "result = [level_on_speaker(1.5), level_on_speaker(1.5, 'parvolan-sound'),"
                    " subprocess.run(['pw-link', '-l'], capture_output=True, text=True).stdout]"), timeout=30)) + "\n")
            except Exception as error:
                sys.stderr.write(f"(A not recorded: {error})\n")
            raise

    @staticmethod
    def trace_of(host):
        try:
            return host.do("import glob\nresult = ''.join(open(f, errors='replace').read()[-6000:] for f in"
                           " glob.glob(os.path.join(home, '**', 'sound_trace.log'), recursive=True))", timeout=20)
        except Exception as error:
            return f"(no trace: {error})"

    def pair(self):
        """A connects to B from the nearby panel and B's owner allows, always. Answers the names
        of B on A and of A on B."""
        a, b = self.a, self.b
        for host in (a, b):
            host.do("press_first(['Connect a device', 'Connect']); result = True")
        peer = a.do("node = wait_named('B in the nearby panel', lambda n: n.endswith(', nearby, tap to connect'),"
                    " 'push button', timeout=30); tap(node); result = node.name")
        name_of_b = peer[:-len(", nearby, tap to connect")]
        b.do("wait_named('the code on B', lambda n: n.startswith('Code ') and 'same code' in n, timeout=30);"
             " press_button('Allow'); result = True")
        a.do("result = wait_named('the pairing to end', lambda n: n.startswith('Disconnect '), timeout=40).name")
        a.do("wait_for('the pairing sheet closed', lambda: named(lambda n: n.startswith('Waiting for ')) is None,"
             " timeout=20); time.sleep(1.0); result = True")
        disconnect = b.do("press_first(['Connect', 'Connect a device']);"
                          "result = wait_named('A in the connection list', lambda n: n.startswith('Disconnect '),"
                          " 'push button', timeout=30).name")
        return name_of_b, disconnect[len("Disconnect "):]

    def tap_tile(self, name_of_b, label="Speaker", timeout=30):
        """A taps a share's tile on B's page, which must be off before."""
        # The page may make its tiles again while the tap waits for the tile to stand still (a
        # device's uses came in): the tile is then found afresh and tapped again.
        self.a.do("import pyatspi\n" + share_tile(name_of_b, label) + f"""
for attempt in range(3):
    found = wait_for('the {label} tile', tile, timeout={timeout})
    if found.getState().contains(pyatspi.STATE_CHECKED):
        raise AssertionError('the {label} tile is on before A started it: ' + found.name)
    try:
        tap(found)
        break
    except Exception as error:
        if attempt == 2 or 'No such object' not in str(error):
            raise
result = True""", timeout=timeout * 3 + 120)

    def answer_on_b(self, name_of_a, always, wants="to play on this computer's speaker"):
        """B's owner is asked and allows, for next time too when `always`."""
        self.b.do(f"""
import pyatspi
question = {name_of_a!r} + " wants " + {wants!r}
wait_named('the question on B', lambda n: n == question, 'heading', timeout=30)
remember = wait_named('the switch for next time', lambda n: n.endswith('Also next time ' + {name_of_a!r} + ' asks'),
                      'check box', timeout=10)
if remember.getState().contains(pyatspi.STATE_CHECKED) != {always!r}:
    tap(remember)
    wait_for('the switch turned', lambda: remember.getState().contains(pyatspi.STATE_CHECKED) == {always!r}, timeout=10)
press_button('Allow')
result = True""", timeout=60)

    @staticmethod
    def heard(host, what, where=""):
        """A tone's level on one of the host's devices, in dB of what was played: recorded until
        it is heard."""
        levels = host.do(SOUND_TOOLS + f"result = heard_until(30, {where})", timeout=60)
        sys.stderr.write(f"{what} (dB): " + ", ".join(f"{level:.1f}" for level in levels) + "\n")
        return levels[-1]

    def heard_on_b(self, started, why):
        """A's tone on B's speaker, recorded until it is heard; no question is left on B's screen."""
        heard = self.heard(self.b, "levels on B's speaker")
        sys.stderr.write(f"bench: A's sound first heard on B {time.monotonic() - started:.1f} s after the tap"
                         f" ({why}), at {heard:.1f} dB\n")
        self.assertGreater(heard, HEARD_DB, f"A's sound is not heard on B's speaker ({why})")

    def stop_on_b(self, name_of_b, name_of_a):
        """A stops what it plays on B with the sidebar's Stop all, and it ends on both sides: B's
        speaker falls silent, A's Speaker tile of B is off again, and B's line of what it lends
        (the live line with its own Stop all, shown while A plays there) is gone."""
        lend = "lend = lambda: p.first(name='Stop all', role='push button')\n"
        self.b.do(lend + "wait_for(\"B's lend line\", lend, timeout=20); result = True", timeout=60)
        # The tile as found now, on or off: each walk of A's window takes a while on a loaded machine.
        tile_is = "import pyatspi\n" + share_tile(name_of_b, "Speaker") + (
            "def tile_is(on):\n"
            "    found = tile()\n"
            "    return found is not None and found.getState().contains(pyatspi.STATE_CHECKED) == on\n")
        self.a.do(tile_is + "wait_for(\"A's Speaker tile on while it plays\", lambda: tile_is(True), timeout=20)\n"
                  "press_button('Stop all'); result = True", timeout=150)
        silent = self.b.do(SOUND_TOOLS + f"""
end = time.monotonic() + 20
result = level_on_speaker(1.5)
while result > {SILENT_DB} and time.monotonic() < end:
    result = level_on_speaker(1.5)""", timeout=60)
        self.assertLess(silent, SILENT_DB, "B's speaker still plays A's sound after A stopped it")
        self.a.do(tile_is + "wait_for(\"A's Speaker tile off after Stop all\", lambda: tile_is(False), timeout=20);"
                  " result = True", timeout=150)
        self.b.do(lend + "wait_for(\"B's lend line gone\", lambda: lend() is None, timeout=20); result = True", timeout=60)

    def restart_b(self, name_of_b):
        """B's program quits and starts again in the same home, and dials A as it starts; once the
        pairing's first minutes are over A's owner is asked to let it in, and allows. A's page of B
        offers its tiles again once B is back."""
        a, b = self.a, self.b
        since = b.do("result = os.path.getsize(p.log_path)", timeout=20)
        b.do("p.stop(); p.start(); result = True", timeout=240)
        end = time.monotonic() + 120
        while True:
            said = b.do(f"result = open(p.log_path, errors='replace').read()[{since}:]", timeout=20)
            if re.search(r"\[auto\] .*: connected", said):
                break
            self.assertNotIn("did not approve", said, "A's owner allowed B in, yet B was refused")
            self.assertLess(time.monotonic(), end, "B did not connect to A again after its restart")
            a.do("node = named(lambda n: n == 'Allow', 'push button')\nif node: tap(node)\nresult = True", timeout=30)
            time.sleep(1.0)
        # A may stay on B's page while B is away, or leave it: either way B's tiles come back.
        a.do(f"""
tile = lambda: named(lambda n: n.startswith('Speaker, '), 'push button')
def back():
    if tile() is not None:
        return True
    opener = named(lambda n: n == 'Open ' + {name_of_b!r}, 'push button')
    if opener is not None:
        tap(opener)
    return False
wait_for('B back on A', back, timeout=120, step=1.0)
result = True""", timeout=200)

    def play_on_b(self):
        a, b = self.a, self.b
        name_of_b, name_of_a = self.pair()
        # Another program plays the tone on A all along; only A's shares carry it to B.
        # Long enough for a loaded machine's slow questions and answers: it is stopped at the end.
        a.do(SOUND_TOOLS + "p.tone = play_tone(600); result = True", timeout=60)
        self.assertLess(b.do(SOUND_TOOLS + "result = level_on_speaker(1.5)", timeout=30), SILENT_DB)

        # Allowed once: heard on B; stopped from A: silent on B.
        started = time.monotonic()
        self.tap_tile(name_of_b)
        self.answer_on_b(name_of_a, always=False)
        self.heard_on_b(started, "the owner's answer included")
        self.stop_on_b(name_of_b, name_of_a)

        # Once is not kept: the next tap asks again; this time B's owner allows for next time too.
        started = time.monotonic()
        self.tap_tile(name_of_b)
        self.answer_on_b(name_of_a, always=True)
        self.heard_on_b(started, "asked again, allowed always")
        self.stop_on_b(name_of_b, name_of_a)

        # Kept across a restart of B's program: A's sound plays there without a question.
        self.restart_b(name_of_b)
        started = time.monotonic()
        self.tap_tile(name_of_b, timeout=60)
        self.heard_on_b(started, "allowed always before B's restart")
        asked = b.do(f"result = [n for n in [named(lambda n: n.startswith({name_of_a!r} + ' wants '), 'heading')] if n]",
                     timeout=30)
        self.assertEqual(asked, [], "B's owner was asked again after allowing always")
        self.stop_on_b(name_of_b, name_of_a)
        a.do("p.tone.terminate(); p.tone.wait(timeout=10); result = True")

        self.its_mic_on_a(name_of_b, name_of_a)

    def its_mic_on_a(self, name_of_b, name_of_a):
        """B's microphone, fed a tone, plays on A's speaker once B's owner allows it."""
        a, b = self.a, self.b
        b.do(SOUND_TOOLS + f"p.mic = play_tone(300, hz={MIC_HZ}, target='test-microphone-feed'); result = True",
             timeout=60)
        self.assertLess(a.do(SOUND_TOOLS + f"result = level_on_speaker(1.5, hz={MIC_HZ})", timeout=30), SILENT_DB)
        started = time.monotonic()
        self.tap_tile(name_of_b, "Microphone")
        self.answer_on_b(name_of_a, always=False, wants="to use this computer's microphone")
        heard = self.heard(a, "B's microphone on A's speaker", f"hz={MIC_HZ}")
        sys.stderr.write(f"bench: B's microphone first heard on A {time.monotonic() - started:.1f} s after the tap"
                         f" (the owner's answer included), at {heard:.1f} dB\n")
        self.assertGreater(heard, HEARD_DB, "B's microphone is not heard on A's speaker")

        self.its_mic_in_a_virtual_mic()
        self.its_mic_falls_back_to_the_plain_road()
        b.do("p.mic.terminate(); p.mic.wait(timeout=10); result = True")

    def its_mic_in_a_virtual_mic(self):
        """A's owner adds Parvolan Mic from the running share's row; B's microphone then goes
        there, and another program recording from Parvolan Mic on A hears B's tone."""
        a = self.a
        started = time.monotonic()
        # Once added, the row gives way to where the microphone goes: Parvolan Mic or Speakers.
        # The card under the live tile is made again as its delay moves, so the button is found
        # afresh until a press lands.
        a.do("""
goes = lambda: named(lambda n: n == 'Parvolan Mic', 'push button')
end = time.monotonic() + 60
while goes() is None:
    add = wait_named('the Add button of Parvolan Mic', lambda n: n == 'Add', 'push button', timeout=30)
    try:
        tap(add, timeout=2)
        wait_for('Parvolan Mic added', goes, timeout=20)
    except Exception:
        if time.monotonic() > end:
            raise
result = True""", timeout=120)
        sys.stderr.write(f"bench: Parvolan Mic added {time.monotonic() - started:.1f} s after the tap\n")
        heard = self.heard(a, "B's microphone recorded from A's Parvolan Mic",
                           f"hz={MIC_HZ}, device='app.kemtal.parvolan.mic', monitor=False")
        self.assertGreater(heard, HEARD_DB, "B's microphone is not heard in A's Parvolan Mic")

    def its_mic_falls_back_to_the_plain_road(self):
        """B's microphone reaches A on the datagram road: A's host takes it in datagrams from B, and
        the link's stream carries next to nothing beside them. Once B's datagrams are held back for
        longer than A's engine waits (3 s), A asks B for plain packets, which then come on the
        stream; with the datagrams let through again none come back, and A's Parvolan Mic still
        hears B's tone, so the plain stream is what carries it. (A's sound on B's speaker shows no
        road: a device only takes a fast road for a source it takes in, never for what it plays
        elsewhere.)"""
        link = LinkFilter("h1", B_IP)
        self.addCleanup(link.close)
        window = 1.5
        udp, tcp = link.counts()
        time.sleep(window)
        udp_now, tcp_now = link.counts()
        road_rate, stream_rate = (udp_now - udp) / window, (tcp_now - tcp) / window
        sys.stderr.write(f"B's microphone on A: datagrams {road_rate / 1000:.1f} kB/s,"
                         f" stream {stream_rate / 1000:.1f} kB/s\n")
        # A microphone's sound is tens of kB a second; the stream's own messages a few hundred bytes.
        self.assertGreater(road_rate, 10_000, "B's microphone does not reach A in datagrams")
        self.assertLess(stream_rate, road_rate / 10, "B sends its microphone on the stream beside the datagrams")

        link.drop_datagrams()
        dropped = time.monotonic()
        # Fallen back once the stream carries sound: a tenth of the datagrams' rate is far above
        # its messages, and far below any sound.
        _, tcp = link.counts()
        while True:
            time.sleep(0.25)
            _, tcp_now = link.counts()
            if tcp_now - tcp > road_rate / 10 * 0.25:
                break
            tcp = tcp_now
            self.assertLess(time.monotonic() - dropped, 30,
                            "A did not ask B for plain packets while its datagrams stopped")
        fell_back = time.monotonic() - dropped
        sys.stderr.write(f"A took B's microphone on the stream {fell_back:.1f} s after B's datagrams stopped\n")
        self.assertGreater(fell_back, STALL_AT_LEAST_S, "A gave the datagram road up before it stalled")

        link.set_rule(None)
        lifted = time.monotonic()
        udp, _ = link.counts()
        heard = self.heard(self.a, "B's microphone in A's Parvolan Mic, on the stream",
                           f"hz={MIC_HZ}, device='app.kemtal.parvolan.mic', monitor=False")
        self.assertGreater(heard, HEARD_DB,
                           "B's microphone is not heard in A's Parvolan Mic after its datagrams stopped")
        # No datagrams come back: B's host stopped sending when A asked for plain packets, and A
        # keeps the stream plain. A's engine also offers B no datagram road for a minute after the
        # stall; the rest of that minute, and the road offered again after it, are the sound
        # plane's unit test's, whose clock is injected: here a new share and the wait would add
        # more than a minute to the run.
        time.sleep(max(0.0, lifted + BANNED_FOR_S - time.monotonic()))
        udp_now, _ = link.counts()
        # Less than a fiftieth of a second of the road: a datagram or two still on its way.
        self.assertLess(udp_now - udp, road_rate / 50,
                        f"datagrams from B came back within {BANNED_FOR_S:.0f} s of the stall")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
