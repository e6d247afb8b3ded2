"""Sound between two computers, measured: two real programs on two virtual hosts (h1 is A, h2 is
B), each with its own sound server, set up through their windows as in the two-host sound test.
B's owner hears A's sound on B ("Hear it" on A's page), A's owner allows. A program on A then
plays tone bursts (bench/sound_step_probe); A plays its own copy of them on its speaker and B plays
the share on its speaker. Both speakers' monitors are heard, every burst's start noted on the
machine's monotonic clock, which the two hosts share, so that

- in step: B's start minus A's start, median and 99th percentile of its size, over the run;
- glass to glass: the start on B's speaker minus the start in A's player;
- gaps: silences inside a burst longer than one concealed packet (10 ms).

Each on the datagram road (where the share went fast) and on the plain road (the datagram road
blocked until the share falls back), then again with 2 % packet loss (nftables on B) and 20 ms of
jitter (VDE's wire filter on B's link: this kernel has no netem). Last, the reference: PipeWire's
own module-rtp-sink on A and module-rtp-source on B, glass to glass the same way.
Printed, never judged. Run inside scripts/lan 2 (bench/sound_step_bench.sh).
  sound_step_bench.py PROGRAM PROBE [SECONDS]     SECONDS per measurement (300 for the printed
                                                  lines, fewer for a quick run); PROGRAM "-"
                                                  measures the reference alone
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")
sys.path.insert(0, E2E)
PROGRAM, PROBE = sys.argv[1], os.path.abspath(sys.argv[2])
SECONDS = int(sys.argv[3]) if len(sys.argv) > 3 else 20
# The two-host harness reads the program from the command line as it loads.
sys.argv = [sys.argv[0], PROGRAM]
from two_hosts_sound_e2e_test import TwoHostsSoundTest, share_tile  # noqa: E402
from link_filter import LinkFilter  # noqa: E402

A_IP, B_IP = "10.77.0.1", "10.77.0.2"
# One concealed packet: a silence longer than this is more than concealment covers.
CONCEALED_MS = 10.0
# The first bursts fall while the streams settle.
SETTLE_S = 3


def sh(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


class Faults(LinkFilter):
    """Loss and jitter on B's side of the virtual link, and a block of A's datagrams to B."""

    def __init__(self, work):
        super().__init__("h2", A_IP, table="bench")
        self.work = work
        self.jitter_pids = []

    def jitter(self, on):
        if on:
            # B's veth moves to a bridge of its own with tap A; VDE carries A's frames to tap B, on
            # the segment, through the wire filter, which delays both directions.
            sh("ip", "tuntap", "add", "jitA", "mode", "tap")
            sh("ip", "tuntap", "add", "jitB", "mode", "tap")
            sh("ip", "link", "add", "jitbr", "type", "bridge")
            sh("ip", "link", "set", "jitbr", "up")
            sh("ip", "link", "set", "lan2", "nomaster")
            sh("ip", "link", "set", "lan2", "master", "jitbr")
            sh("ip", "link", "set", "jitA", "master", "jitbr", "up")
            sh("ip", "link", "set", "jitB", "master", "lanbr", "up")
            sock = os.path.join(self.work, "vde")
            with open(os.path.join(self.work, "vde.log"), "w") as log:
                subprocess.run(["vde_switch", "--daemon", "--hub", "--tap", "jitA", "--sock", sock,
                                "--pidfile", os.path.join(self.work, "vde.pid")],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
                # wirefilter ends when its standard input does.
                filt = subprocess.Popen(["sh", "-c", f"sleep infinity | wirefilter -v {sock}:tap://jitB -d 20+20"],
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            self.jitter_pids = [filt.pid]
            # The switch writes its pid file a moment after it went to the background.
            pidfile = os.path.join(self.work, "vde.pid")
            for _ in range(50):
                if os.path.exists(pidfile) and os.path.getsize(pidfile) > 0:
                    break
                time.sleep(0.1)
            with open(pidfile) as pid:
                self.jitter_pids.append(int(pid.read()))
            time.sleep(3.0)
        else:
            if self.jitter_pids:
                os.killpg(self.jitter_pids[0], signal.SIGTERM)
                os.kill(self.jitter_pids[1], signal.SIGTERM)
                self.jitter_pids = []
            for command in (["ip", "link", "set", "lan2", "nomaster"], ["ip", "link", "set", "lan2", "master", "lanbr"],
                            ["ip", "link", "del", "jitbr"], ["ip", "tuntap", "del", "jitA", "mode", "tap"],
                            ["ip", "tuntap", "del", "jitB", "mode", "tap"]):
                subprocess.run(command, capture_output=True)

    def close(self):
        self.jitter(False)
        super().close()


def start(host, name, *arguments):
    """Starts the probe on a host with `arguments`, where NOTES stands for its notes' file there."""
    host.do(f"import subprocess\nnotes = os.path.join(p.harness, {name + '.notes'!r})\n"
            f"p.probe_{name} = subprocess.Popen([{PROBE!r}] + [notes if w == 'NOTES' else w for w in {list(arguments)!r}],"
            " stderr=subprocess.DEVNULL)\nresult = True", timeout=30)


def notes(host, name):
    # Called as the measurement starts: the probes run for the whole measurement first.
    text = host.do(f"p.probe_{name}.wait(timeout={SECONDS + 60})\n"
                   f"result = open(os.path.join(p.harness, {name + '.notes'!r})).read()", timeout=SECONDS + 90)
    onsets, gaps = [], []
    notes.peak = 0.0
    for line in text.splitlines():
        words = line.split()
        if words[0] == "onset" and int(words[1]) > 0:
            onsets.append(int(words[1]) / 1e6)
        elif words[0] == "gap":
            gaps.append((int(words[1]) / 1e6, float(words[2])))
        elif words[0] == "end" and len(words) > 2:
            notes.peak = float(words[2])
    return onsets, gaps


SNIFF = os.path.join(HERE, "one_way_sniff.py")


def sniff(host, name, this_ip, other_ip, seconds):
    """Notes the packets between the two hosts on `host` for `seconds` (bench/one_way_sniff.py)."""
    host.do(f"import subprocess, sys\np.sniff_{name} = os.path.join(p.harness, {name + '.sniff'!r})\n"
            f"p.sniffer_{name} = subprocess.Popen([sys.executable, {SNIFF!r}, {str(seconds)!r}, p.sniff_{name},"
            f" {this_ip!r}, {other_ip!r}], stderr=subprocess.DEVNULL)\nresult = True", timeout=30)


def sniffed(host, name, seconds):
    """The notes of `sniff`: (way, key) to the first time, in milliseconds."""
    try:
        text = host.do(f"p.sniffer_{name}.wait(timeout={seconds + 60})\nresult = open(p.sniff_{name}).read()",
                       timeout=seconds + 90)
    except Exception as failure:  # a sniffer that could not run loses only its line
        sys.stderr.write(f"bench: no packet notes on {host.label} ({failure})\n")
        return {}
    first = {}
    for line in text.splitlines():
        way, key, ns = line.split()
        first.setdefault((way, key), int(ns) / 1e6)
    return first


def ways(sent, received):
    """One way per packet noted leaving on one host and arriving on the other: milliseconds."""
    return [received[("in", key)] - at for (way, key), at in sent.items() if way == "out" and ("in", key) in received]


def way_line(a_notes, b_notes, title):
    """What each way took on the machine's clock, beside the way B counts (half its best round
    trip, at most 1 ms): the difference is how late B plays against what it reports, and no
    round trip can show it where the two ways differ."""
    there, back = ways(a_notes, b_notes), ways(b_notes, a_notes)
    if not there or not back:
        print(f"bench: the way one way ({title}): {len(there)} packets A to B, {len(back)} B to A matched", flush=True)
        return
    best = min(there)
    print(f"bench: the way one way on the machine's clock ({title}): A to B least {best:.2f} ms, p5"
          f" {percentile(there, 0.05):.2f}, median {statistics.median(there):.2f} ms over {len(there)} packets;"
          f" B to A least {min(back):.2f} ms, median {statistics.median(back):.2f} ms over {len(back)};"
          f" half the best round trip {(best + min(back)) / 2:.2f} ms, so B counts at most"
          f" {min((best + min(back)) / 2, 1.0):.2f} ms of a way of at least {best:.2f} ms", flush=True)


def played_heard(played, heard):
    """Start heard minus the latest burst played before it, per burst heard: milliseconds."""
    out = []
    for at in heard:
        before = [p for p in played if p <= at and at - p < 1000.0]
        if before:
            out.append(at - max(before))
    return out


def in_step(own, share):
    """B's start minus A's nearest start, per burst B played."""
    out = []
    for at in share:
        nearest = min(own, key=lambda o: abs(o - at), default=None)
        if nearest is not None and abs(at - nearest) < 500.0:
            out.append(at - nearest)
    return out


def long_gaps(gaps):
    found = [ms for _, ms in gaps if ms > CONCEALED_MS]
    return f"{len(found)} longer than {CONCEALED_MS:.0f} ms" + (f" (longest {max(found):.1f} ms)" if found else "")


def fast_lines(host, since):
    """The fast road's lines of a host's program log after its first `since` characters: its
    players' and senders' numbers, every five seconds, for whoever reads why a line looks as it does."""
    # The program's log and the host's native logs each grow on their own: each is read from
    # where it stood before.
    texts = host.do("import glob\nresult = [open(p.log_path, errors='replace').read()] + [open(f, errors='replace').read()"
                    " for f in sorted(glob.glob(os.path.join(home, '**', 'native.log'), recursive=True, include_hidden=True))]",
                    timeout=20)
    words = ("VelkAudio fast", "own copy", "Fast stream", "fast road", "data-loop", "tap buffer",
             "Plain stream", "Plain serve", "Own capture")
    since = since or [0] * len(texts)
    lines = [line for i, text in enumerate(texts) for line in text[since[i] if i < len(since) else 0:].splitlines()
             if any(w in line for w in words)]
    return [len(text) for text in texts], lines


# What the sound server's own view (pw-top, which has no batch mode here) shows: one screen of
# it read through a terminal of its own, its rows by node name.
TOP_SCREEN = r"""
import re, subprocess
env = dict(os.environ, TERM='xterm', COLUMNS='200', LINES='80')
raw = subprocess.run(['script', '-qfec', 'timeout -s INT 2.5 pw-top', '/dev/null'], env=env,
                     capture_output=True, text=True, errors='replace', timeout=20).stdout
text = re.sub(r'\x1b\[\d+;\d+H', '\n', raw)
text = re.sub(r'\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Z0-9]|\x1b[=>]', '', text).replace('\r', '\n')
screen = text.rsplit('S   ID  QUANT', 1)[-1]
rows, row = {}, None
for line in screen.splitlines():
    words = line.split()
    if len(words) >= 13 and words[0] in ('R', 'S', 'C', 'I') and words[2] != '---':
        # A running node: its name ends the row.
        rows[' '.join(w for w in words[12:] if w != '+')] = (int(words[8]) if words[8].isdigit() else 0, words[2])
        row = None
    elif len(words) >= 7 and words[0] in ('R', 'S', 'C', 'I') and words[1].isdigit():
        row = words
    elif row and words:
        name = ' '.join(w for w in words if w != '+')
        rows[name] = (int(row[-1]) if row[-1].isdigit() else 0, row[2])
        row = None
rows[''] = screen
result = rows"""


def server_rows(host):
    """The sound server's nodes on a host: name to (xruns so far, quantum)."""
    try:
        rows = host.do(TOP_SCREEN, timeout=40)
        sys.stderr.write(f"--- pw-top on {host.label} ---\n{rows.pop('', '')}\n")
        return rows
    except Exception as failure:  # a missing pw-top or terminal only loses this line
        sys.stderr.write(f"bench: no pw-top screen on {host.label} ({failure})\n")
        return {}


def xrun_line(host, screens, title):
    """pw-top counts the xruns it sees while it watches: each screen is a window of two seconds."""
    def nodes(rows):
        late = {name: n for name, (n, _) in rows.items() if n > 0}
        quanta = sorted({q for _, q in rows.values() if q.isdigit()}, key=int)
        return (f"{sum(late.values())} (quantum {'/'.join(quanta) or '-'})"
                + (": " + ", ".join(f"{name} {n}" for name, n in sorted(late.items())) if late else ""))
    print(f"bench: sound server xruns on {host.label} over 2 s while playing, then after ({title}): "
          + "; ".join(nodes(rows) for rows in screens), flush=True)


def measure(a, b, faults, label, seconds):
    """One run of bursts on A heard on both speakers; prints its lines and gives the road."""
    udp_before, tcp_before = faults.counts()
    # The first measurement shows the programs' start too (whether their sound threads run real-time).
    logged = {host.label: None if not hasattr(measure, "began") else fast_lines(host, None)[0] for host in (a, b)}
    measure.began = True
    sniff(a, "a", A_IP, B_IP, seconds + 2)
    sniff(b, "b", B_IP, A_IP, seconds + 2)
    start(b, "share", "hear", "test-speaker", str(seconds + 2), "NOTES")
    start(a, "own", "hear", "test-speaker", str(seconds + 2), "NOTES")
    time.sleep(0.5)
    start(a, "player", "play", str(seconds), "NOTES")
    time.sleep(1)
    rows_before = server_rows(a)
    played, _ = notes(a, "player")
    rows_after = server_rows(a)
    share, share_gaps = notes(b, "share")
    share_peak = notes.peak
    own, own_gaps = notes(a, "own")
    a_sniffed, b_sniffed = sniffed(a, "a", seconds), sniffed(b, "b", seconds)
    udp_after, tcp_after = faults.counts()
    udp_kb, tcp_kb = (udp_after - udp_before) // 1000, (tcp_after - tcp_before) // 1000
    road = "datagram" if udp_kb > tcp_kb else "plain"
    since = played[0] + SETTLE_S * 1000.0 if played else 0.0
    share = [t for t in share if t >= since]
    own = [t for t in own if t >= since]
    glass = played_heard(played, share)
    title = f"{label}, {road} road, {seconds} s"
    if glass:
        print(f"bench: sound glass to glass, A's player to B's speaker ({title}): median {statistics.median(glass):.1f} ms,"
              f" p95 {percentile(glass, 0.95):.1f} ms over {len(glass)} bursts; gaps on B {long_gaps(share_gaps)}",
              flush=True)
    else:
        measure.silent = True
        print(f"bench: sound glass to glass ({title}): no burst heard on B, its loudest sample"
              f" {share_peak:.3f} (A sent B {udp_kb} kB of datagrams, {tcp_kb} kB on streams)", flush=True)
    for host in (a, b):
        _, lines = fast_lines(host, logged[host.label])
        sys.stderr.write(f"--- {host.label}'s fast road during '{label}' ---\n" + "\n".join(lines[-40:]) + "\n")
    xrun_line(a, (rows_before, rows_after), title)
    way_line(a_sniffed, b_sniffed, title)
    steps = in_step(own, share)
    own_glass = played_heard(played, own)
    if steps:
        print(f"bench: sound in step, B's speaker minus A's own copy ({title}): median {statistics.median(steps):+.2f} ms,"
              f" p99 of the size {percentile([abs(s) for s in steps], 0.99):.2f} ms over {len(steps)} bursts;"
              f" A's own copy {statistics.median(own_glass) if own_glass else float('nan'):.1f} ms after its player;"
              f" gaps on A {long_gaps(own_gaps)}", flush=True)
    else:
        print(f"bench: sound in step ({title}): {len(own)} bursts on A's speaker, {len(share)} on B's: none paired",
              flush=True)
    return road


def instrument(a, seconds=8):
    """The probe's own zero: bursts played on A's speaker and heard from its monitor at once."""
    start(a, "own", "hear", "test-speaker", str(seconds + 2), "NOTES")
    time.sleep(0.5)
    start(a, "player", "play", str(seconds), "NOTES", "test-speaker")
    played, _ = notes(a, "player")
    heard, _ = notes(a, "own")
    loop = played_heard(played, heard)
    if loop:
        print(f"bench: sound probe's own loop, played and heard on one speaker: median {statistics.median(loop):.1f} ms"
              f" over {len(loop)} bursts (in every glass to glass line below)", flush=True)


def reference(a, b, seconds, latency_ms):
    """PipeWire's own network sound: its RTP sink on A sending to B, its RTP source on B playing
    on B's speaker."""
    modules = """context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
"""
    sink = modules + f"""  {{ name = libpipewire-module-rtp-sink
    args = {{ destination.ip = "{B_IP}" source.ip = "{A_IP}" local.ifname = "eth0"
             stream.props = {{ node.name = "bench-rtp-sink" audio.rate = 48000 audio.channels = 2 audio.position = [ FL FR ] }} }} }}
]
"""
    latency = f"sess.latency.msec = {latency_ms}" if latency_ms else ""
    source = modules + f"""  {{ name = libpipewire-module-rtp-source
    args = {{ local.ifname = "eth0" {latency} }} }}
]
"""
    for host, conf in ((b, source), (a, sink)):
        host.do(f"import subprocess\npath = os.path.join(p.harness, 'rtp.conf')\nopen(path, 'w').write({conf!r})\n"
                "p.rtp = subprocess.Popen(['pipewire', '-c', path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
                "result = True", timeout=30)
    # The sink announces its session; the source links once it heard one.
    time.sleep(4)
    start(b, "share", "hear", "test-speaker", str(seconds + 2), "NOTES")
    time.sleep(0.5)
    start(a, "player", "play", str(seconds), "NOTES", "bench-rtp-sink")
    played, _ = notes(a, "player")
    heard, gaps = notes(b, "share")
    heard = [t for t in heard if played and t >= played[0] + SETTLE_S * 1000.0]
    glass = played_heard(played, heard)
    setting = f"sess.latency.msec {latency_ms}" if latency_ms else "its defaults"
    if glass:
        print(f"bench: sound glass to glass, reference module-rtp-sink on A to module-rtp-source on B ({setting}, {seconds} s):"
              f" median {statistics.median(glass):.1f} ms, p95 {percentile(glass, 0.95):.1f} ms over {len(glass)} bursts;"
              f" gaps on B {long_gaps(gaps)}", flush=True)
    else:
        print(f"bench: sound glass to glass, reference ({setting}): no burst heard on B", flush=True)
    for host in (a, b):
        host.do("p.rtp.terminate(); p.rtp.wait(timeout=10); result = True", timeout=30)


class Bench(TwoHostsSoundTest):
    def runTest(self):
        pass

    def hear_a_on_b(self):
        """B's owner taps "Hear it" on A's page; A's owner allows."""
        a, b = self.a, self.b
        name_of_b, name_of_a = self.pair()
        b.do("import pyatspi\n" + share_tile(name_of_a, "Hear it").replace("\"B's page\"", "\"A's page\"") + """
found = wait_for('the Hear it tile', tile, timeout=60)
tap(found)
result = True""", timeout=180)
        # A host that already lets B in (an answer it keeps) plays without asking again.
        a.do(f"""
from desktop_driver import Timeout
try:
    wait_named('the question on A', lambda n: n.startswith({name_of_b!r} + ' wants '), 'heading', timeout=30)
    press_button('Allow')
except Timeout:
    pass
result = True""", timeout=90)


def programs(bench, faults):
    a, b = bench.a, bench.b
    bench.hear_a_on_b()
    # The share's first seconds: asked, answered, maybe gone fast.
    time.sleep(5)
    road = measure(a, b, faults, "clean link", SECONDS)
    faults.set_rule("ip saddr %s numgen random mod 100 < 2 drop" % A_IP)
    faults.jitter(True)
    measure(a, b, faults, "2 % loss and 20 ms jitter", SECONDS)
    faults.jitter(False)
    faults.set_rule(None)
    if road == "datagram":
        # A's datagrams held back until B's engine gives the road up (3 s without a packet)
        # and takes the plain one, which it keeps for the stream.
        faults.drop_datagrams()
        time.sleep(6)
        faults.set_rule(None)
        time.sleep(2)
        measure(a, b, faults, "clean link, after the datagram road stalled", SECONDS)
        faults.set_rule("ip saddr %s numgen random mod 100 < 2 drop" % A_IP)
        faults.jitter(True)
        measure(a, b, faults, "2 % loss and 20 ms jitter, after the datagram road stalled", SECONDS)
        faults.jitter(False)
        faults.set_rule(None)
    if getattr(measure, "silent", False):
        # What B's engine did while it played nothing: for whoever looks into it.
        sys.stderr.write(f"--- B's sound trace, its end ---\n{bench.trace_of(b)[-4000:]}\n")
    for host in (a, b):
        host.do("p.stop(); result = True", timeout=60)


def main():
    work = tempfile.mkdtemp(prefix="parvolan-step-bench-")
    bench = Bench()
    faults = None
    try:
        if PROGRAM == "-":
            bench.sound_up()
        else:
            bench.setUp()
        faults = Faults(work)
        a, b = bench.a, bench.b
        instrument(a)
        if PROGRAM != "-":
            programs(bench, faults)
        reference(a, b, SECONDS, None)
        reference(a, b, SECONDS, 40)
    except BaseException:
        for host in (bench.a, bench.b) if hasattr(bench, "b") else ():
            sys.stderr.write(f"\n--- program log of {host.label} ---\n{host.program_log()}\n")
            sys.stderr.write(f"--- sound trace of {host.label} ---\n{bench.trace_of(host)}\n")
        raise
    finally:
        if faults:
            faults.close()
        bench.doCleanups()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
