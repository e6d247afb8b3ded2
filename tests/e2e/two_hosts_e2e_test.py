"""Two people link their computers and send files, through the interface only: two real
programs on two virtual hosts (h1 is A, h2 is B; h3 is a DLNA renderer), each on its own X screen
and D-Bus session, driven by X11 pointer and key events and read through their accessibility trees.

A finds B nearby and connects, then calls it off while B's owner is asked: B's question closes
and nothing links. A connects again, its sheet telling that B may then view A's files and use its sound, camera and
files; both screens show the same six-digit code; B's owner allows, always; B connects back through
the invite A handed it and views A without A's owner being asked again, and A's access sheet for B
shows the uses A's sheet told of.
A opens B's files from its card: B's storage card and folders show under B's heading, each
folder with what it holds as B counts it and a peek inside, its options button opening its menu;
a word typed in B's search
field finds B's letter by what it holds, A opens a folder, drags
a file from B's page onto another application beside its window, which gets the file whole,
fetched only when it took the drop; A copies the file and pastes it into a folder of its own,
where it lands whole while A's transfer corner shows it moving, then copied; B's page offers
no write while A may only view. A opens a video of B's from B's page, which streams into A's
player with no copy, and casts it to a DLNA renderer on a third host: the renderer fetches it from
A's media server by an address no one else may use, and A's cast controls pause it, move it on
and stop it, A's player taking over where the renderer was; A then casts the same stream to B
itself, whose owner is asked and whose receiver screen plays it until A stops it. A picks two files and sends them to
B, whose owner accepts them; B's transfer list shows them arriving, with no empty file under a
final name while its part is written; A's transfer corner shows the send moving, then sent. B's
connection list shows A; B's access sheet lets A edit, and A pastes a file of its own into B's
folder and moves B's file to B's trash, and a notification another program posts on B shows on A's
desktop as B's notice; then B turns A to view only (always allowed, as B's owner
chose when pairing), and A's next write to B is refused with B's words while nothing changes on B, and neither
device's notifications reach the other. Last, A disconnects B: B's
view of A ends with the link, and B's try to come back asks A's owner, who says no.
"""

import html
import json
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
BINARY = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("PARVOLAN_BINARY", "")
# Another application on A's screen that takes file drops (xdnd_drop_target).
DROP_TARGET = sys.argv[2] if len(sys.argv) > 2 else os.environ.get("PARVOLAN_DROP_TARGET", "")
# The corner shows the send as moving from the click on (while B's owner is asked) and the
# sent state for a few seconds after; files that go over in a few seconds keep the run short,
# and the accessibility bus answers slowly while bytes flow. Sparse, so cheap to make.
FILE_BYTES = 32 * 1024 * 1024
# Large enough that the receiving side shows the file arriving for a moment.
BIG_BYTES = 384 * 1024 * 1024
ANSWER = "@answer "
# A file of A's that A pastes into B: random bytes, so a file that arrives cut short or mixed up
# is caught by its digest.
SHARED_BYTES = 1536 * 1024
# B's file that A drags out and copies over, likewise random: large enough that A's transfer
# corner shows the paste moving for a while before it shows it done.
NOTES_BYTES = 256 * 1024 * 1024
# The renderer on the third host: a port of its own, so the test can ask it what it plays.
RENDERER_NAME = "Lan renderer"
RENDERER_CONTROL = "http://10.77.0.3:49494/upnp/control/rendertransport1"
# B's video: long enough to pause and move on thirty seconds before it ends. The cast starts where
# A's player stands, which has played from the start through every step before: on two busy cores
# that took it past 90 s, and three moves then ran into the end.
VIDEO_SECONDS = 300


# Starts the desktop's notification service on the device's session bus and waits until it
# answers; what it is asked to show goes to notifications.jsonl of the device's harness folder,
# what it says of itself to notification-service.log there.
NOTIFICATIONS_UP = f"""
import subprocess
log = os.path.join(p.harness, 'notifications.jsonl')
told = open(os.path.join(p.harness, 'notification-service.log'), 'w')
subprocess.Popen([{PYTHON!r}, {os.path.join(HERE, 'notification_server.py')!r}, log], stdout=told, stderr=subprocess.STDOUT)
owned = lambda: b'true' in subprocess.run(
    ['dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
     'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.Notifications'], capture_output=True).stdout
wait_for('the notification service', owned, timeout=20)
result = True"""
# Defined in a step: the notifications the device's desktop was asked to show by `app` with `title`.
SHOWN = """
import json
def shown(app, title):
    with open(os.path.join(p.harness, 'notifications.jsonl'), encoding='utf-8') as log:
        rows = [json.loads(line) for line in log if line.strip()]
    return [row for row in rows if row['app'] == app and row['title'] == title]
"""


class StepFailed(AssertionError):
    pass


STARTED = time.monotonic()


def log_step(label, began, code):
    """A timing line for a step that took a second or more: where a slow run's time went."""
    took = time.monotonic() - began
    if took >= 1.0:
        # Named by its first line that does something: most steps begin with their imports.
        lines = [line.strip() for line in code.splitlines() if line.strip()]
        first = next((line for line in lines if not line.startswith(("import ", "from "))), lines[0] if lines else "")
        print(f"e2e [{time.monotonic() - STARTED:7.1f} s] {label}: {took:.1f} s for {first[:100]}",
              file=sys.stderr, flush=True)


class Host:
    """One device: its agent inside virtual host `netns`, which runs the program on its screen."""

    def __init__(self, label, netns):
        self.label = label
        self.errors = tempfile.NamedTemporaryFile(prefix=f"parvolan-e2e-{label}-", suffix=".log", delete=False)
        # The accessibility bus's socket goes under XDG_RUNTIME_DIR: a folder per device keeps the
        # two devices, and any other run on this machine, from reading each other's windows.
        self.runtime = tempfile.TemporaryDirectory(prefix=f"parvolan-e2e-{label}-runtime-")
        environment = dict(os.environ, XDG_RUNTIME_DIR=self.runtime.name)
        # `ip netns exec` gives the agent a mount namespace of its own: there its X socket folder is
        # private too. Its server still takes its number by the lock files of the shared /tmp, which
        # it claims atomically: the two devices start their servers at the same moment, and
        # without the lock one of them at times found no number it could take.
        # On a machine where no X server ran yet the folder is not there to mount over.
        own_sockets = ('mkdir -p /tmp/.X11-unix && mount -t tmpfs e2e-x11 /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix && '
                       'exec "$@"')
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", netns, "sh", "-c", own_sockets, "agent",
             "dbus-run-session", "--", PYTHON, os.path.join(HERE, "host_agent.py"), BINARY],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errors, text=True, bufsize=1, env=environment)

    def do(self, code, timeout=60.0):
        """Runs one step on this device and gives its `result`."""
        began = time.monotonic()
        self.send(code)
        try:
            return self.answer(code, timeout)
        finally:
            log_step(self.label, began, code)

    def send(self, code):
        self.process.stdin.write(json.dumps({"code": code}) + "\n")
        self.process.stdin.flush()

    def answer(self, code, timeout=60.0):
        end = time.monotonic() + timeout
        while True:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, end - time.monotonic()))
            if not ready:
                raise StepFailed(f"{self.label}: no answer within {timeout} s to:\n{code}")
            line = self.process.stdout.readline()
            if not line:
                raise StepFailed(f"{self.label}: the agent ended; see {self.errors.name}")
            # Lines of the bus services the agent started are not answers.
            if line.startswith(ANSWER):
                break
            sys.stderr.write(f"[{self.label}] {line}")
        answer = json.loads(line[len(ANSWER):])
        if "error" in answer:
            raise StepFailed(f"{self.label}: {answer['error']}\n{answer['trace']}")
        return answer["value"]

    def program_log(self):
        try:
            return self.do("result = open(p.log_path, errors='replace').read()[-6000:]", timeout=10)
        except Exception as error:
            return f"(no log: {error})"

    def shown(self):
        try:
            return self.do("result = [(n.getRoleName(), n.name) for n in p.all() if n.name]", timeout=30)
        except Exception as error:
            return f"(nothing read: {error})"

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=40)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# Defined in a step: the SHA-256 of a file on that device, or None while it is not there.
DIGEST = """
import hashlib
def digest(path):
    try:
        with open(path, 'rb') as file:
            return hashlib.file_digest(file, 'sha256').hexdigest()
    except FileNotFoundError:
        return None
"""

# Defined in a step: `watch_corner(act, ended, timeout)` does `act` and then reads the transfer
# corner's pill until its name starts with `ended`, answering the states it went through, each
# with the pill's words: 'moving', then 'ended'. The pill is in the tree, nameless and hidden,
# before any job: it is found before `act`, while the program answers quickly. While bytes flow,
# the program answers the accessibility bus slowly, so the pill alone is read then, with time to
# answer. Words of an earlier job still on the pill before this one moves are not this job's.
WATCH_CORNER = """
from gi.repository import Atspi
def watch_corner(act, ended, timeout):
    order = p.all(showing=False)
    heading = max(i for i, n in enumerate(order) if n.getRoleName() == 'heading' and n.name == 'Transfers')
    pill = next(n for n in reversed(order[:heading]) if n.getRoleName() == 'push button')
    Atspi.set_timeout(10000, -1)
    try:
        act()
        states = []
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                name = pill.name or ''
            except Exception:
                name = ''
            state = None
            if name.startswith('Transfers, '):
                state = 'moving'
            elif states and name.startswith(ended):
                state = 'ended'
            if state and (not states or states[-1][0] != state):
                states.append((state, name))
            if state == 'ended':
                break
            time.sleep(0.05)
        return states
    finally:
        Atspi.set_timeout(800, 15000)
"""


def renderer_asks(action):
    """What the renderer on the third host answers to one action of its transport, as the names and
    texts of the answer's fields: asked from its own host, apart from either program."""
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"'
            ' s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:{action} xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><InstanceID>0</InstanceID>'
            f'</u:{action}></s:Body></s:Envelope>')
    script = ("import sys, urllib.request\n"
              "request = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode(), headers={"
              "'Content-Type': 'text/xml; charset=\"utf-8\"', 'SOAPAction': sys.argv[3]})\n"
              "print(urllib.request.urlopen(request, timeout=10).read().decode())")
    soap_action = f'"urn:schemas-upnp-org:service:AVTransport:1#{action}"'
    answer = subprocess.run(["ip", "netns", "exec", "h3", PYTHON, "-c", script, RENDERER_CONTROL, body, soap_action],
                            capture_output=True, text=True, timeout=30, check=True).stdout
    return {name: html.unescape(text) for name, text in re.findall(r"<(\w+)>([^<]*)</\1>", answer)}


def renderer_time(text):
    """Seconds of the renderer's "H:MM:SS" (with or without a fraction)."""
    hours, minutes, seconds = text.split(".")[0].split(":")
    return int(hours) * 3600 + int(minutes) * 60 + int(seconds)


def wait_renderer(what, probe, timeout=30.0):
    """Asks the renderer until `probe` (given its position and transport answers) holds."""
    end = time.monotonic() + timeout
    while True:
        seen = {**renderer_asks("GetTransportInfo"), **renderer_asks("GetPositionInfo")}
        if probe(seen):
            return seen
        if time.monotonic() > end:
            raise StepFailed(f"the renderer never showed {what}: {seen}")
        time.sleep(0.3)


def digits(text):
    return re.sub(r"\D", "", text)


class TwoHostsTest(unittest.TestCase):
    def setUp(self):
        self.a = Host("A", "h1")
        self.b = Host("B", "h2")
        self.addCleanup(self.b.close)
        self.addCleanup(self.a.close)
        # No screen writes to another device's files yet: A's program makes its one write when
        # this file appears (its test hook), and shows the answer in a toast.
        self.a.do("os.environ['PARVOLAN_TEST_WRITE_TRIGGER'] = os.path.join(home, 'write-now'); result = True")
        # A's temporary files in a folder of this run, where the drag's files are looked for.
        self.a.do("os.environ['TMPDIR'] = os.path.join(p.harness, 'tmp'); os.makedirs(os.environ['TMPDIR']);"
                  " result = True")
        # A's Documents folder is a place in its sidebar; B keeps a folder of its own for A to browse.
        self.a.do(f"""
import hashlib
os.makedirs(os.path.join(home, 'Documents'))
with open(os.path.join(home, 'Documents', 'gift.bin'), 'wb') as file:
    file.write(os.urandom({SHARED_BYTES}))
result = True""")
        # An installer B's owner no longer needs, for A to clean from B's space page.
        b = self.b
        b.do(f"""
os.makedirs(os.path.join(home, 'Downloads'), exist_ok=True)
with open(os.path.join(home, 'Downloads', 'tool.deb'), 'wb') as file:
    file.write(os.urandom(2_000_000))  # 2.0 MB: sizes read in decimal units
old = time.time() - 30 * 86400
os.utime(os.path.join(home, 'Downloads', 'tool.deb'), (old, old))
result = True""")
        # A letter of B's found from A only by a word inside it, through B's own index.
        b.do("""
os.makedirs(os.path.join(home, 'Letters'))
with open(os.path.join(home, 'Letters', 'plan.txt'), 'w') as file:
    file.write('the ptarmigan walk starts at nine')
result = True""")
        b.do(f"""
os.makedirs(os.path.join(home, 'Trip'))
with open(os.path.join(home, 'Trip', 'notes.bin'), 'wb') as file:
    for _ in range({NOTES_BYTES} // (1 << 20)):
        file.write(os.urandom(1 << 20))
result = True""")
        b.do(f"""
import subprocess
os.makedirs(os.path.join(home, 'Films'))
subprocess.run(['ffmpeg', '-loglevel', 'error', '-f', 'lavfi',
                '-i', 'testsrc=size=160x90:rate=10:duration={VIDEO_SECONDS}', '-c:v', 'libvpx', '-b:v', '200k',
                '-deadline', 'realtime', '-cpu-used', '8', '-y', os.path.join(home, 'Films', 'holiday.webm')],
               check=True)
result = True""", timeout=300)
        # A DLNA renderer on a host of its own: its pictures go nowhere, at the pace of a real
        # screen, so a pause and a move land inside the video.
        self.renderer_log = tempfile.NamedTemporaryFile(prefix="parvolan-e2e-renderer-", suffix=".log", delete=False)
        self.renderer = subprocess.Popen(
            ["ip", "netns", "exec", "h3", "gmediarender", "-I", "eth0", "-p", "49494", "-f", RENDERER_NAME,
             "-u", "5e1e1e1e-0000-4000-8000-000000000003", "--logfile=stdout", "--gstout-audiopipe", "fakesink sync=true",
             "--gstout-videopipe", "fakesink sync=true"],
            stdout=self.renderer_log, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop_renderer)
        # Each desktop's notification service, which writes down what each program shows.
        for host in (self.a, self.b):
            host.do(NOTIFICATIONS_UP, timeout=30)
        # One after the other: two programs starting at once on a busy machine can take longer
        # than the driver waits for a program to show in the accessibility tree.
        for host in (self.a, self.b):
            host.do("p.start(); result = True", timeout=180)

    def stop_renderer(self):
        self.renderer.terminate()
        try:
            self.renderer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.renderer.kill()
            self.renderer.wait()

    def test_connect_allow_send_and_restrict(self):
        try:
            self.connect_allow_send_and_restrict()
        except BaseException:
            # What both programs wrote is the first thing anyone needs after a failure.
            for host in (self.a, self.b):
                sys.stderr.write(f"\n--- program log of {host.label} ---\n{host.program_log()}\n")
                sys.stderr.write(f"--- what {host.label} shows ---\n{host.shown()}\n")
            with open(self.renderer_log.name, errors="replace") as log:
                sys.stderr.write(f"--- the renderer's output ---\n{log.read()[-4000:]}\n")
            raise

    def connect_allow_send_and_restrict(self):
        a, b = self.a, self.b
        name_of_b = self.pair_and_link_back()
        self.browse_b_and_copy_a_file_over(name_of_b)
        self.cast_b_video_from_its_page(name_of_b)
        # A picks two files in the items picker and sends them with the send-to sheet.
        a.do(f"""
for name, size in (('alpha.bin', {BIG_BYTES}), ('beta.bin', {FILE_BYTES})):
    with open(os.path.join(home, name), 'wb') as file:
        file.truncate(size)
result = True""")
        # B watches its transfer list while the files arrive.
        b.do("press_button('Transfers'); result = True")
        a.do("press_button('Send files'); result = True")
        a.do("tap(p.find('Share alpha.bin', 'push button')); tap(p.find('Share beta.bin', 'push button'));"
             "press_button('Share 2 items'); result = True")
        a.do("row = wait_named('B in the send-to sheet', lambda n: n.endswith(', Connected'), 'push button');"
             "result = row.name")
        # The corner shows the send moving, then sent; it is watched from the click on, while
        # B's owner accepts the two files in the question B shows.
        a.send(WATCH_CORNER + """
result = watch_corner(lambda: tap(named(lambda n: n.endswith(', Connected'), 'push button')), 'Sent to ', 90)""")
        b.do("wait_named('the offer of files', lambda n: n.endswith(' wants to send you 2 files'), 'heading',"
             " timeout=40); press_button('Allow'); result = True", timeout=60)
        # While a file arrives, B's transfer list shows it moving, and no empty file takes its
        # final name beside the part being written.
        arriving = b.do("""
from gi.repository import Atspi
Atspi.set_timeout(10000, -1)
folder = os.path.join(home, 'Downloads', 'Parvolan')
moving, placeholders, landed = None, [], False
end = time.monotonic() + 120
while time.monotonic() < end and not landed:
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        names = []
    for name in names:
        if name.endswith('.part') and name[:-5] in names:
            placeholders.append(name[:-5])
    landed = {'alpha.bin', 'beta.bin'} <= set(names) and not any(n.endswith('.part') for n in names)
    if moving is None:
        try:
            if named(lambda n: n == 'Moving now', 'heading') is not None:
                moving = [n.name for n in p.all() if n.name and n.name.endswith('.bin')]
        except Exception:
            pass
    time.sleep(0.05)
Atspi.set_timeout(800, 15000)
result = {'moving': moving, 'placeholders': sorted(set(placeholders))}""", timeout=150)
        self.assertIsNotNone(arriving["moving"], "B's transfer list never showed the file arriving")
        self.assertEqual(arriving["placeholders"], [])
        seen = a.answer("the transfer corner", timeout=150)
        self.assertTrue(seen, "the transfer corner never showed the send")
        self.assertEqual([state for state, _ in seen], ["moving", "ended"], seen)

        # B's connection list shows A; B's access sheet makes A view only and always allowed.
        b.do("press_first(['Connect', 'Connect a device']); result = True")
        disconnect = b.do("result = wait_named('A in the connection list', lambda n: n.startswith('Disconnect '),"
                          " 'push button', timeout=30).name")
        name_of_a = disconnect[len("Disconnect "):]
        b.do(f"press_button('Access for {name_of_a}');"
             f"wait_named('the access sheet', lambda n: n == 'Access for {name_of_a}', 'dialog'); result = True")
        # Edit first, while A writes to B's folder through its page, then back to view: the change
        # is seen to take both ways.
        b.do(f"""
card = lambda words: named(lambda n: n.startswith('{name_of_a}, ') and any(w in n for w in words), showing=False)
tap(p.find('Can edit'))
wait_for('A may edit', lambda: card(['They can edit', 'Both can edit']), timeout=20)
result = True""")
        self.paste_into_b_and_trash_there(name_of_b)
        # A may edit B: B's own notifications reach A's desktop as B's notices.
        shown = self.posted_on(b, "Lunch at noon", a, mirrored=True)
        self.assertTrue(shown["body"].startswith("Mail · ") and shown["body"].endswith("\nAt the corner"), shown)
        self.assertIn("Open there", shown["actions"])
        b.do(f"""
card = lambda words: named(lambda n: n.startswith('{name_of_a}, ') and any(w in n for w in words), showing=False)
tap(p.find('Can view'))
wait_for('A may only view', lambda: card(['They can view', 'Both can view']), timeout=20)
result = True""")
        # Its waits are bounded on their own; each read of the tree is slow on a busy machine.
        # B's owner chose to always allow A when pairing: the sheet says so.
        b.do(f"""
wait_named('the remember switch', lambda n: n == 'Remember {name_of_a}')
wait_named('always allowed', lambda n: n == 'Always allowed', timeout=20)
result = True""", timeout=120)

        # A's next write to B is refused with the server's words.
        refusal = a.do("open(os.environ['PARVOLAN_TEST_WRITE_TRIGGER'], 'w').close();"
                       "result = wait_named('the refusal', lambda n: n == 'Read-only access', timeout=20).name")
        self.assertEqual(refusal, "Read-only access")
        # A may only view B now, and B only ever viewed A: neither sees the other's notifications.
        self.posted_on(b, "Dinner at eight", a, mirrored=False)
        self.posted_on(a, "Tea at four", b, mirrored=False)
        # The refused write left B's files as they were, and A's page offers no write any more.
        left = b.do("""
result = {'trip': sorted(os.listdir(os.path.join(home, 'Trip'))),
          'check': os.path.exists(os.path.join(home, 'Parvolan write check'))}""")
        self.assertEqual(left, {"trip": [], "check": False})
        a.do("wait_for('no write offered', lambda: named(lambda n: n == 'New folder', 'push button') is None,"
             " timeout=20); result = True")
        self.disconnect_b(name_of_a, name_of_b)

    def posted_on(self, poster, title, seer, mirrored):
        """Another program on `poster` posts a notification with `title`: answers how `seer`'s
        desktop shows it as the poster's notice, or, when it must not be `mirrored`, checks that
        it does not show within the time a notice takes."""
        poster.do(f"""
import subprocess
sent = subprocess.run(['notify-send', '-a', 'Mail', {title!r}, 'At the corner'], capture_output=True, text=True,
                      timeout=20)
if sent.returncode != 0:
    up = subprocess.run(['dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
                         'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.Notifications'],
                        capture_output=True, text=True).stdout
    said = open(os.path.join(p.harness, 'notification-service.log')).read()[-2000:]
    raise AssertionError(f'notify-send failed ({{sent.returncode}}): {{sent.stderr}}; the service is up: {{"true" in up}};'
                         f' it said: {{said}}')
result = True""", timeout=40)
        # The poster's own desktop shows it as notify-send asked: it went out.
        posted = poster.do(SHOWN + f"result = wait_for('the notification on its own desktop',"
                           f" lambda: shown('Mail', {title!r}), timeout=20)[-1]", timeout=40)
        if mirrored:
            seen = seer.do(SHOWN + f"result = wait_for('the notice on the other desktop',"
                           f" lambda: shown('Parvolan', {title!r}), timeout=30)[-1]", timeout=60)
            # Printed, never asserted: from the poster's desktop showing it to the other's.
            sys.stderr.write(f"bench: a notification from notify-send on {poster.label} reached {seer.label}'s"
                             f" desktop in {(seen['at'] - posted['at']) * 1000:.0f} ms\n")
            return seen
        time.sleep(8)
        self.assertEqual(seer.do(SHOWN + f"result = shown('Parvolan', {title!r})"), [])
        return None

    def pair_and_link_back(self):
        """A pairs with B from the nearby panel, B's owner allows, and B links back to view A.
        Answers B's name on A."""
        a, b = self.a, self.b
        for host in (a, b):
            # The sidebar's row reads "Connect" once a device is around.
            host.do("press_first(['Connect a device', 'Connect']); result = True")

        # A's nearby panel shows B.
        peer = a.do("node = wait_named('B in the nearby panel', lambda n: n.endswith(', nearby, tap to connect'),"
                    " 'push button', timeout=30); result = node.name")
        self.assertTrue(peer.endswith(", nearby, tap to connect"))
        # A's sidebar lists B too; its menu offers to connect (dismissed here: the bubble pairs).
        name_of_b = peer[:-len(", nearby, tap to connect")]
        offered = a.do(f"""
row = wait_named('B in the sidebar', lambda n: n == {name_of_b!r}, 'push button', timeout=30)
p.click(row, button=3)
menu = p.find({name_of_b!r}, 'popup menu')
wait_for('the menu settled', lambda: p.first(root=menu, name='Connect'), timeout=10)
result = [node.name for node in p.all(root=menu, role='push button')]
p.press('Escape')
wait_for('the menu closed', lambda: p.first(name={name_of_b!r}, role='popup menu') is None, timeout=10)""")
        self.assertIn("Connect", offered)
        # A first calls a pairing off from its sheet while B's owner is asked: B's question closes,
        # and neither device links (the invite A handed with it is taken back).
        a.do("tap(wait_named('B in the nearby panel', lambda n: n.endswith(', nearby, tap to connect'),"
             " 'push button')); result = True")
        b.do("wait_named('the code on B', lambda n: n.startswith('Code ') and 'same code' in n, timeout=30);"
             " result = True")
        a.do("wait_named('the code on A', lambda n: n.startswith('Pairing code '), timeout=30);"
             " press_button('Cancel'); result = True")
        b.do("wait_for(\"B's question closed\", lambda: named(lambda n: n.startswith('Code ') and 'same code' in n)"
             " is None and named(lambda n: n == 'Allow', 'push button') is None, timeout=20); result = True")
        time.sleep(2)
        linked = [host.do("result = [n.name for n in p.all(showing=False)"
                          " if n.name.startswith(('Disconnect ', 'Access for '))]") for host in (a, b)]
        self.assertEqual(linked, [[], []])
        # A connects from B's bubble.
        a.do("tap(wait_named('B in the nearby panel', lambda n: n.endswith(', nearby, tap to connect'),"
             " 'push button')); result = True")

        # Both screens show the same six-digit code.
        # While B's owner decides, A's sheet tells A's owner that B may then view this computer.
        code_a, told, offered = a.do(
            "import pyatspi;"
            "code = wait_named('the code on A', lambda n: n.startswith('Pairing code '), timeout=30);"
            "told = named(lambda n: n.startswith('Once connected, '));"
            "uses = [n.name for n in p.all(role='check box') if n.name in ('Sound', 'Camera', 'Files')"
            " and n.getState().contains(pyatspi.STATE_CHECKED)];"
            "result = [code.name, told.name if told else None, uses]")
        self.assertEqual(told, f"Once connected, {name_of_b} can also view all files on this computer (view only).")
        # A's sheet says what B may use here without asking: sound, camera and files, ticked.
        self.assertEqual(offered, ["Sound", "Camera", "Files"])
        code_b = b.do("result = wait_named('the code on B', lambda n: n.startswith('Code ') and 'same code' in n,"
                      " timeout=30).name")
        self.assertRegex(digits(code_a), r"^\d{6}$")
        self.assertEqual(digits(code_a), digits(code_b.split(".")[0]))

        # B's owner allows; A's pairing sheet says so and closes by itself.
        # "Always allow" starts on, and a screen reader hears so; it stays on, as a newcomer
        # leaves it: B then knows A while its owner's answer is still on its way, and must not
        # pair with A itself meanwhile (A's owner would be asked about a code B never shows).
        b.do("""
import pyatspi
always = p.find('Always allow', 'check box')
if not always.getState().contains(pyatspi.STATE_CHECKED):
    raise AssertionError('Always allow is not told as on')
press_button('Allow')
result = True""")
        # The sheet says "Connected" for under a second before it closes: A's connection list
        # showing B is what lasts. A refusal stays on the sheet.
        status = a.do("result = wait_named('the pairing to end', lambda n: n.startswith('Disconnect ') or"
                      " n == 'Not connected', timeout=40).name")
        self.assertTrue(status.startswith("Disconnect "), status)
        a.do("wait_for('the pairing sheet closed', lambda: named(lambda n: n.startswith('Waiting for ')) is None,"
             " timeout=20); time.sleep(1.0); result = True")
        # B connects back with the invite A sent with its pairing request, so A's owner is not
        # asked again (B would show no code to compare): B comes in to view A's files, and A's
        # card says both can view.
        # A cannot open B's files in a window of their own yet, so no card offers it.
        both = a.do(f"""
asks = lambda n: n.endswith(' wants to connect again') or n.startswith('Connect with ')
end = time.monotonic() + 40
card = None
while card is None:
    if named(asks, 'heading') is not None:
        raise AssertionError("A's owner was asked again about B")
    if time.monotonic() > end:
        raise AssertionError('B never came in to view A: ' + repr([n.name for n in p.all() if n.name]))
    card = named(lambda n: n.startswith({name_of_b!r} + ', ') and 'Both can view' in n, showing=False)
    time.sleep(0.2)
if named(lambda n: n == 'Open ' + {name_of_b!r}, 'push button') is None:
    raise AssertionError("A's card does not offer to open B's files")
result = card.name""", timeout=60)
        self.assertIn("Both can view", both)
        # A's access sheet for B shows what A's pairing sheet said B may use.
        granted = a.do(f"""
press_first(['Connect', 'Connect a device'])
press_button('Access for ' + {name_of_b!r})
wait_named('the access sheet', lambda n: n == 'Access for ' + {name_of_b!r}, 'dialog')
uses = wait_named("B's uses", lambda n: n.startswith({name_of_b!r} + ' can use: ')).name
p.press('Escape')
wait_for('the access sheet closed', lambda: named(lambda n: n == 'Access for ' + {name_of_b!r}, 'dialog') is None,
         timeout=20)
result = uses""", timeout=60)
        for use in ("sound and mic", "camera", "send files"):
            self.assertIn(use, granted.lower())
        # And no question came after the one both screens showed, while A looked.
        self.assertIsNone(a.do("result = named(lambda n: n.endswith(' wants to connect again') or"
                               " n.startswith('Connect with '), 'heading')"))
        return name_of_b

    def disconnect_b(self, name_of_a, name_of_b):
        """A disconnects B: B's view of A, which came with the link, ends with it, and B gets back
        in only through A's owner."""
        a, b = self.a, self.b
        b.do(f"wait_for(\"B's view of A\", lambda: named(lambda n: n == 'Open ' + {name_of_a!r}, 'push button',"
             " showing=False)); result = True")
        a.do(f"""
press_first(['Connect', 'Connect a device'])
press_button('Disconnect ' + {name_of_b!r})
press_button('Disconnect')
wait_for('B gone from the list', lambda: named(lambda n: n == 'Disconnect ' + {name_of_b!r}, showing=False) is None,
         timeout=20)
result = True""")
        # Neither a way to A's files nor the session A had on B is left on B.
        b.do(f"""
left = lambda: [n.name for n in p.all(showing=False)
                if n.name in ('Open ' + {name_of_a!r}, 'Disconnect ' + {name_of_a!r}, 'Access for ' + {name_of_a!r})]
wait_for('A gone from B', lambda: not left(), timeout=30)
result = True""", timeout=60)
        # B, which still knows A, asks to come back: A's owner is asked, and says no.
        a.do("""
wait_named('the question about B', lambda n: n.endswith(' wants to connect again'), 'heading', timeout=30)
press_button("Don't allow")
wait_for('the question closed', lambda: named(lambda n: n.endswith(' wants to connect again'), 'heading') is None,
         timeout=20)
result = True""", timeout=60)

        # Nothing links either way afterwards.
        time.sleep(2)
        linked = {
            "A": a.do(f"result = [n.name for n in p.all(showing=False) if n.name in ('Disconnect ' + {name_of_b!r},"
                      f" 'Open ' + {name_of_b!r})]"),
            "B": b.do(f"result = [n.name for n in p.all(showing=False) if n.name in ('Disconnect ' + {name_of_a!r},"
                      f" 'Open ' + {name_of_a!r})]"),
        }
        self.assertEqual(linked, {"A": [], "B": []})

    def browse_b_and_copy_a_file_over(self, name_of_b):
        """A opens B's files from B's card, opens B's folder, and pastes B's file into Documents."""
        a, b = self.a, self.b
        self.notes_digest = b.do(DIGEST + "result = digest(os.path.join(home, 'Trip', 'notes.bin'))")
        # The step's bound covers the waits inside it: B's index may still be reading on a busy machine.
        a.do(f"""
import pyatspi
tap(wait_named("B's Open button", lambda n: n == 'Open ' + {name_of_b!r}, 'push button'))
wait_named("B's storage card", lambda n: n.startswith('Storage ') and ' free of ' in n, timeout=30)
# B's page goes under B's name, and B's folder tells what it holds, as B counted it, with a
# peek of B's newest file in it; its options button opens its menu.
wait_named("B's heading", lambda n: n == {name_of_b!r}, 'heading', timeout=30)
def trip_shown():
    tile = named(lambda n: n == 'Open Trip', 'push button')
    return (tile is not None and tile.description == 'Folder, 1 item'
            and p.first(root=tile, name='notes.bin', role='image') is not None and tile)
trip = wait_for("B's folder counted and peeked", trip_shown, timeout=30)
tap(p.first(root=trip, name='Options for Trip', role='push button'))
wait_named("the folder's menu", lambda n: n == 'Download to this computer', 'push button', timeout=20)
p.press('Escape')
wait_for("the folder's menu closed", lambda: named(lambda n: n == 'Download to this computer', 'push button') is None,
         timeout=20)
# Searched from B's page, B's files are found by what they hold, as B's index read them.
tap(wait_named("B's search field", lambda n: n == 'Search ' + {name_of_b!r}, 'text'))
xdotool('type', '--delay', '20', 'ptarmig')
letter = wait_named("B's letter found inside", lambda n: n == 'plan.txt, Text', 'push button', timeout=60)
if 'ptarmigan' not in letter.description.split():
    raise AssertionError('the passage lacks the word: ' + letter.description)
p.press('ctrl+a')
p.press('BackSpace')
wait_for("B's page without the search", lambda: named(lambda n: n == 'plan.txt, Text', 'push button') is None)
trip = select_tile("B's folder", lambda n: n == 'Open Trip')
p.press('ctrl+o')
notes = wait_named("B's file", lambda n: n == 'Open notes.bin', 'push button', timeout=30)
# The path bar leads from the device to the folder.
wait_named('the path bar', lambda n: n == 'Trip', 'push button')
# A may only view: the page offers nothing that writes.
if named(lambda n: n == 'New folder', 'push button') is not None:
    raise AssertionError('a view-only page offers a new folder')
result = True""", timeout=180)
        self.drag_b_file_onto_another_program()
        a.do(f"""
import pyatspi
notes = select_tile("B's file", lambda n: n == 'Open notes.bin')
p.press('ctrl+c')
# The copy is told, then that it is ready for other programs too.
wait_toast('the copy told', lambda n: n in ('Copied notes.bin', 'Ready to paste in Files'))
press_button('Documents')
gift = wait_named('a file of Documents', lambda n: n == 'gift.bin', 'push button')
tap(gift)
result = True""")
        # The paste is a job of A's transfer corner: moving while B's file comes over, then done
        # in the words of a copy from B.
        seen = a.do(WATCH_CORNER + "result = watch_corner(lambda: p.press('ctrl+v'), 'Copied from ', 120)",
                    timeout=150)
        self.assertEqual([state for state, _ in seen], ["moving", "ended"], seen)
        self.assertRegex(seen[0][1], r"^Transfers, .+, \d+%")
        self.assertEqual(seen[-1][1], f"Copied from {name_of_b}")
        landed = a.do(DIGEST + """
target = os.path.join(home, 'Documents', 'notes.bin')
wait_for('the pasted file whole', lambda: digest(target) == %r and not os.path.exists(target + '.part'), timeout=60)
result = digest(target)""" % self.notes_digest, timeout=90)
        self.assertEqual(landed, self.notes_digest)
        # One history row per fetch of B's file on each side, each naming the other device: the
        # drag's and the copy's (the paste takes the copy already fetched, and fetches nothing).
        on_a = self.history_of(a, 'notes.bin')
        on_b = self.history_of(b, 'notes.bin')
        self.assertEqual(on_a["rows"], ["Received notes.bin"] * 2, on_a)
        self.assertEqual(on_b["rows"], ["Sent notes.bin"] * 2, on_b)
        self.assertEqual([d for d in on_a["devices"] if not d.startswith(f"From {name_of_b}")], [], on_a)
        self.assertEqual([d for d in on_b["devices"] if d.startswith("From ") or "Connected device" in d], [], on_b)
        a.do("press_first(['Connect', 'Connect a device']); result = True")

    @staticmethod
    def history_of(host, name):
        """The host's Transfers page once its rows of `name` have settled: those rows' statuses,
        and the device line of every row."""
        return host.do(f"""
press_button('Transfers')
rows = lambda: sorted(n.name for n in p.all() if n.name in ('Received {name}', 'Sent {name}', 'Stopped {name}'))
wait_for('the rows of {name}', rows, timeout=30)
# A row that comes late (a send recorded when its last byte went) joins before the count.
before = None
end = time.monotonic() + 10
while rows() != before and time.monotonic() < end:
    before = rows()
    time.sleep(1.5)
result = {{'rows': rows(),
          'devices': [n.name for n in p.all() if n.name and n.name.startswith(('From ', 'To '))]}}""", timeout=90)

    def cast_b_video_from_its_page(self, name_of_b):
        """A opens B's video from B's page: it streams into A's player, nothing of it is written on
        A. Cast from there to the renderer, it is fetched from A's media server by an address B may
        not use; A's cast controls pause it, move it on, play it and stop it, and A's player goes on
        from where the renderer was."""
        a, b = self.a, self.b
        a.do(f"""
import pyatspi
tap(wait_named("B's Open button", lambda n: n == 'Open ' + {name_of_b!r}, 'push button'))
films = select_tile("B's folder", lambda n: n == 'Open Films')
p.press('ctrl+o')
video = select_tile("B's video", lambda n: n == 'Open holiday.webm')
p.press('ctrl+o')
# It plays here from B's stream.
wait_named('the player playing', lambda n: n == 'Pause video', 'push button', timeout=60)
# The player's controls hide while it plays; the Cast button is pressed as a screen reader would.
cast = wait_for('the Cast button', lambda: p.first(name='Cast', role='push button', showing=False), timeout=20)
cast.queryAction().doAction(0)
wait_named('the cast sheet', lambda n: n == 'TVs and speakers', 'heading', timeout=20)
tap(wait_named('the renderer in the sheet', lambda n: n == {RENDERER_NAME!r}, 'push button', timeout=40))
wait_named('the cast shown over the player', lambda n: n == 'Playing on {RENDERER_NAME}', timeout=40)
result = True""", timeout=180)
        playing = wait_renderer("the video playing", lambda seen: seen.get("CurrentTransportState") == "PLAYING"
                                and renderer_time(seen.get("RelTime", "0:00:00")) >= 1)
        # The renderer plays the share of A's media server, under a token and the file's name.
        media = renderer_asks("GetMediaInfo")["CurrentURI"]
        self.assertRegex(media, r"^http://10\.77\.0\.1:\d+/m/[0-9a-f]{32}/holiday\.webm$")
        # Nothing of the video was written on A: it came as a stream.
        copies = a.do("result = [os.path.join(d, n) for d, _, names in os.walk(home) for n in names"
                      " if n == 'holiday.webm']")
        self.assertEqual(copies, [])
        # The address is the renderer's alone: B, which learned it, is refused.
        refused = b.do(f"""
import urllib.error, urllib.request
try:
    urllib.request.urlopen({media!r}, timeout=10)
    result = 200
except urllib.error.HTTPError as error:
    result = error.code""")
        self.assertEqual(refused, 403)

        # Pause, move on thirty seconds, play again: each reaches the renderer.
        a.do("tap(wait_named('the cast pause', lambda n: n == 'Pause', 'push button', timeout=20));"
             "wait_named('the cast paused', lambda n: n == 'Paused on %s', timeout=30); result = True" % RENDERER_NAME)
        paused = wait_renderer("the pause", lambda seen: seen.get("CurrentTransportState") == "PAUSED_PLAYBACK")
        paused_at = renderer_time(paused["RelTime"])
        self.assertLess(paused_at + 40, VIDEO_SECONDS, "paused too near the end to move on thirty seconds")
        for skips in (1, 2, 3):
            a.do("tap(wait_named('the cast skip', lambda n: n == 'Forward ten seconds', 'push button')); result = True")
            moved = wait_renderer("the move on",
                                  lambda seen: renderer_time(seen["RelTime"]) >= paused_at + 10 * skips - 1)
        moved_to = renderer_time(moved["RelTime"])
        a.do("tap(wait_named('the cast play', lambda n: n == 'Play', 'push button', timeout=20));"
             "wait_named('the cast playing', lambda n: n == 'Playing on %s', timeout=30);"
             "result = True" % RENDERER_NAME)
        # Long enough for one of A's refreshes (every few seconds) to hear it playing from there.
        moving = wait_renderer("playing on", lambda seen: seen.get("CurrentTransportState") == "PLAYING"
                               and renderer_time(seen["RelTime"]) >= moved_to + 4)
        there = renderer_time(moving["RelTime"])

        # Stop: the renderer stops, the overlay goes, and A's player goes on from the renderer's
        # place as A last heard it (its refreshes come every few seconds), past where the cast
        # was moved to: far from where A's own player stood before the cast, or from the start.
        # A's player shows playing before its own seek to that place lands, a moment later on a
        # busy machine: its times are read until they get there or for 15 s, too short to play
        # there from where A's player stood.
        times = a.do("""
tap(wait_named('the cast stop', lambda n: n == 'Stop casting', 'push button'))
wait_for('the cast overlay gone', lambda: named(lambda n: n == 'Stop casting', 'push button') is None, timeout=30)
def position():
    names = [n.name for n in p.all(role='slider', showing=False) if n.name.startswith('Video position ')]
    if not names:
        return None
    seconds = 0
    for part in names[0][len('Video position '):].split(':'):
        seconds = seconds * 60 + int(part)
    return seconds
wait_named('the player playing here', lambda n: n == 'Pause video', 'push button', timeout=30)
times = []
end = time.monotonic() + 15
while time.monotonic() < end and not (times and times[-1] is not None and times[-1] >= %d):
    times.append(position())
    time.sleep(0.2)
result = times""" % (moved_to - 2), timeout=90)
        wait_renderer("the stop", lambda seen: seen.get("CurrentTransportState") in ("STOPPED", "NO_MEDIA_PRESENT"))
        handed = times[-1] or 0
        seen = f"moved to {moved_to} s, playing at {there} s there; here {times}"
        self.assertGreaterEqual(handed, moved_to - 2, "A's player did not take over where the renderer was: " + seen)
        self.assertLess(handed, there + 60, seen)
        # The share went with the cast: the renderer's own address is now unknown to A's server.
        gone = self.renderer_fetch(media)
        self.assertIn(gone, (404, None))

        self.cast_to_b_itself(name_of_b)

        # A leaves the player paused, so no floating video stays over the pages that follow.
        a.do("""
pause = p.first(name='Pause video', role='push button', showing=False)
if pause is not None:
    pause.queryAction().doAction(0)
wait_for('the player paused', lambda: p.first(name='Play video', role='push button', showing=False), timeout=20)
p.press('Escape')
wait_for('the viewer closed', lambda: p.first(name='Play video', role='push button', showing=False) is None, timeout=20)
press_first(['Connect', 'Connect a device'])
result = True""")

    def cast_to_b_itself(self, name_of_b):
        """A casts the video to B, an own device, from the same Cast button: B's owner is asked
        first, B's receiver screen then plays it and names A, carrying on from where A's player
        was, and stopping on A ends it on both."""
        a, b = self.a, self.b
        # Both players move on while the cast is set up, so B can be at most as far past A's
        # place as the time the steps took (the owner's question, the receiver screen).
        asked_at = time.monotonic()
        here = a.do(f"""
names = [n.name for n in p.all(role='slider', showing=False) if n.name.startswith('Video position ')]
seconds = 0
for part in (names[0][len('Video position '):].split(':') if names else []):
    seconds = seconds * 60 + int(part)
cast = wait_for('the Cast button', lambda: p.first(name='Cast', role='push button', showing=False), timeout=20)
cast.queryAction().doAction(0)
wait_named('the own devices', lambda n: n == 'Parvolan devices', 'heading', timeout=20)
# B's row among the sheet's own devices (the sidebar names B too, as a place to browse).
row = wait_for("B in the sheet", lambda: next((n for n in p.all(name={name_of_b!r}, role='push button', showing=False)
                                               if n.description == 'Streams from this device'), None), timeout=40)
row.queryAction().doAction(0)
result = seconds""", timeout=120)
        b.do("""
tap(wait_named("B's owner asked", lambda n: n == 'Allow', 'push button', timeout=60))
# The receiver screen, with its Stop.
wait_named('the receiver screen', lambda n: n == 'Stop', 'push button', timeout=60)
result = True""", timeout=150)
        # B's window shows the live picture and cannot be read meanwhile: B's place is read from
        # A's cast controls, which hear it from B every few seconds.
        there = a.do(f"""
import re
wait_named('the cast shown over the player', lambda n: n == 'Playing on ' + {name_of_b!r}, timeout=60)
def place():
    # The slider tells the time there as "m:ss / m:ss".
    slider = p.first(name='Position on ' + {name_of_b!r}, role='slider', showing=False)
    told = slider.description.split(' / ')[0] if slider is not None else ''
    if not re.fullmatch(r'[0-9]+(:[0-9][0-9])+', told):
        return 0
    seconds = 0
    for part in told.split(':'):
        seconds = seconds * 60 + int(part)
    return seconds
places = []
end = time.monotonic() + 20
while time.monotonic() < end and not (places and places[-1] > 0):
    places.append(place())
    time.sleep(0.25)
result = places[-1] if places else 0""", timeout=60)
        sys.stderr.write(f"cast to B: A's player at {here} s, B playing at {there} s\n")
        self.assertGreaterEqual(there, here - 3, f"B did not carry on from A's place: A at {here} s, B at {there} s")
        took = time.monotonic() - asked_at
        self.assertLess(there, here + took + 10, f"A at {here} s, B at {there} s, {took:.0f} s later")
        a.do(f"""
tap(wait_named('the cast stop', lambda n: n == 'Stop casting', 'push button'))
wait_for('the cast overlay gone', lambda: named(lambda n: n == 'Stop casting', 'push button') is None, timeout=30)
result = True""", timeout=150)
        b.do("""
wait_for('the receiver screen gone', lambda: named(lambda n: n == 'Stop', 'push button') is None, timeout=30)
result = True""", timeout=60)

    def renderer_fetch(self, url):
        """The status the renderer's host gets for `url` (None when nothing answers)."""
        script = ("import sys, urllib.error, urllib.request\n"
                  "try:\n    urllib.request.urlopen(sys.argv[1], timeout=10); print(200)\n"
                  "except urllib.error.HTTPError as error:\n    print(error.code)\n"
                  "except OSError:\n    print(0)")
        answer = subprocess.run(["ip", "netns", "exec", "h3", PYTHON, "-c", script, url],
                                capture_output=True, text=True, timeout=30, check=True).stdout.strip()
        return int(answer) or None

    def drag_b_file_onto_another_program(self):
        """A drags B's file from B's page onto another application's window on A's screen. The
        file is fetched from B only when that application takes the drop, and arrives whole."""
        dropped = self.a.do(DIGEST + f"""
import glob
import subprocess
drops = os.path.join(p.harness, 'dropped')
os.makedirs(drops)
report = os.path.join(p.harness, 'drop-report')
fetched = lambda: glob.glob(os.path.join(os.environ['TMPDIR'], 'parvolan-drag-*', 'notes.bin'))
width, height = map(int, xdotool('getdisplaygeometry').split())
side = 200
# At the screen's right edge, over the page's right margin: mapped last, it is on top.
left, top = width - side - 10, height // 2 - side // 2
target = subprocess.Popen([{DROP_TARGET!r}, '--into', drops, '--report', report,
                           '--geometry', f'{{left}},{{top}},{{side}},{{side}}'], stdout=subprocess.PIPE, text=True)
try:
    ready = target.stdout.readline()
    if not ready.startswith('ready '):
        raise AssertionError('the drop target did not start: ' + repr(ready))
    notes = wait_named("B's file", lambda n: n == 'Open notes.bin', 'push button', timeout=30)
    start = p.centre(notes)
    end = (left + side // 2, top + side // 2)
    move_pointer(*start)
    xdotool('mousedown', 1)
    # A few pixels make the press a drag; the drag starts once the program heard of it.
    for step in range(1, 6):
        move_pointer(start[0] + 3 * step, start[1])
        time.sleep(0.05)
    time.sleep(0.5)
    here = (start[0] + 15, start[1])
    steps = 25
    for step in range(1, steps + 1):
        move_pointer(here[0] + (end[0] - here[0]) * step // steps,
                     here[1] + (end[1] - here[1]) * step // steps)
        time.sleep(0.04)
    # The hand lets go once the target shows it takes the drag; the source tells it of moves only.
    jiggle = [0]
    def over():
        jiggle[0] ^= 1
        move_pointer(end[0] + jiggle[0] * 4, end[1])
        return os.path.exists(report + '.over')
    try:
        wait_for('the drop target to take the drag', over, timeout=30, step=0.2)
        early = fetched()
    finally:
        xdotool('mouseup', 1)
    if early:
        raise AssertionError('the file was fetched before the drop: ' + repr(early))
    wait_for('the drop done', lambda: os.path.exists(report), timeout=90)
    lines = open(report).read().splitlines()
finally:
    # The focus goes to the other application and back, as a user's clicks would move it (no
    # window manager does so here), so the keys of the next steps reach the program's window.
    try:
        xdotool('windowfocus', '--sync', ready.split()[1])
    except Exception:
        pass
    target.terminate()
    target.wait(timeout=10)
    p.focus()
import pyatspi
wait_for('the window active again', lambda: p.frame.getState().contains(pyatspi.STATE_ACTIVE), timeout=10)
copied = [line[len('copied '):] for line in lines if line.startswith('copied ')]
result = {{'lines': lines, 'copied': copied, 'digests': [digest(path) for path in copied]}}""", timeout=180)
        lines = dropped["lines"]
        self.assertIn("offered text/uri-list", lines)
        self.assertEqual([line for line in lines if line.startswith("failed ")], [], lines)
        self.assertEqual([os.path.basename(path) for path in dropped["copied"]], ["notes.bin"], lines)
        self.assertEqual(dropped["digests"], [self.notes_digest])

    def paste_into_b_and_trash_there(self, name_of_b):
        """A, now allowed to edit, pastes its own file into B's folder and trashes B's file."""
        a, b = self.a, self.b
        gift_digest = a.do(DIGEST + "result = digest(os.path.join(home, 'Documents', 'gift.bin'))")
        a.do(f"""
import pyatspi
press_button('Documents')
gift = select_tile('a file of Documents', lambda n: n == 'gift.bin')
p.press('ctrl+c')
wait_toast('the copy told', lambda n: n.startswith('Copied ') and 'gift.bin' in n)
press_first(['Connect', 'Connect a device'])
tap_named("B's Open button", lambda n: n == 'Open ' + {name_of_b!r}, 'push button')
trip = select_tile("B's folder", lambda n: n == 'Open Trip')
p.press('ctrl+o')
notes = wait_named("B's file", lambda n: n == 'Open notes.bin', 'push button', timeout=30)
# B's answers say A may edit now: the page offers writes.
wait_named('a write offered', lambda n: n == 'New folder', 'push button', timeout=20)
# B's file dropped back on B's own page is not fetched and sent back as a copy.
import glob
fetched = lambda: glob.glob(os.path.join(os.environ['TMPDIR'], 'parvolan-drag-*', '*'))
before = fetched()
x, y = p.centre(notes)
move_pointer(x, y)
xdotool('mousedown', 1)
# A few pixels make the press a drag; the drag starts once the program heard of it.
for step in range(1, 6):
    move_pointer(x + 3 * step, y)
    time.sleep(0.05)
time.sleep(0.5)
for step in range(1, 21):
    move_pointer(x + 15, y + 7 * step)
    time.sleep(0.04)
time.sleep(0.5)
xdotool('mouseup', 1)
time.sleep(3)
if fetched() != before:
    raise AssertionError('a drop on the page fetched its own file: ' + repr(fetched()))
tap(notes)
p.press('ctrl+v')
result = True""")
        pasted = b.do(DIGEST + """
target = os.path.join(home, 'Trip', 'gift.bin')
wait_for('the pasted file whole', lambda: digest(target) == %r, timeout=60)
result = digest(target)""" % gift_digest, timeout=90)
        self.assertEqual(pasted, gift_digest)
        # Nothing but the pasted file came to B's folder (no copy of its own file dropped back).
        self.assertEqual(b.do("result = sorted(os.listdir(os.path.join(home, 'Trip')))"), ["gift.bin", "notes.bin"])
        a.do("""
import pyatspi
notes = select_tile("B's file", lambda n: n == 'Open notes.bin')
p.press('ctrl+BackSpace')
press_button('Move to trash')
wait_for('the file gone from the page', lambda: named(lambda n: n == 'Open notes.bin', 'push button') is None,
         timeout=30)
result = True""")
        # On B the file left its folder for B's trash, whole.
        kept = b.do(DIGEST + """
trash = os.path.join(home, '.ParvolanTrash')
def trashed():
    for folder, _, names in os.walk(trash):
        for name in names:
            if digest(os.path.join(folder, name)) == %r:
                return True
    return False
wait_for('the file in the trash', lambda: not os.path.exists(os.path.join(home, 'Trip', 'notes.bin')) and trashed(),
         timeout=30)
result = True""" % self.notes_digest)
        self.assertTrue(kept)
        self.rename_and_move_on_b(gift_digest)
        self.free_up_space_on_b(name_of_b)

    def free_up_space_on_b(self, name_of_b):
        """A, allowed to edit, frees up space on B from B's page: B's old installer goes for good."""
        a, b = self.a, self.b
        a.do(f"""
import pyatspi
press_button('Free up space', timeout=30)
wait_named('the space page of B', lambda n: n == 'Free up space on ' + {name_of_b!r}, 'heading')
tap(wait_named("B's installers", lambda n: n == 'Installers', 'push button', timeout=90))
row = wait_named("B's installer", lambda n: n == 'tool.deb', 'check box', timeout=30)
if not row.getState().contains(pyatspi.STATE_CHECKED):
    raise AssertionError('an old installer is not ticked')
press_button('Delete 1 · 2.0 MB')
press_button('Delete')
wait_toast('the deletion told', lambda t: t == '2.0 MB freed', timeout=60)
result = True""", timeout=240)
        gone = b.do("""
target = os.path.join(home, 'Downloads', 'tool.deb')
wait_for('the installer gone', lambda: not os.path.exists(target), timeout=30)
result = os.path.exists(target)""")
        self.assertFalse(gone)
        # Back on B's page, which reads B's folder again. Pressed at once: the sheet may still be
        # playing its way out, and a key then is the window's, not lost behind it.
        a.do("p.press('ctrl+bracketleft')\n"
             "wait_named('a write offered', lambda n: n == 'New folder', 'push button', timeout=30)\n"
             "result = True", timeout=60)

    def rename_and_move_on_b(self, gift_digest):
        """A renames the file it pasted into B's folder, then moves it up to B's top folder."""
        a, b = self.a, self.b
        a.do("""
import pyatspi
gift = select_tile("the pasted file", lambda n: n == 'Open gift.bin')
p.press('F2')  # F2 renames; Return would open it
wait_named('the name sheet', lambda n: n == 'Name', 'text', timeout=20)
# The sheet selects the name without its extension: typing replaces it.
p.press(*'present')
p.press('Return')
present = select_tile('the renamed file', lambda n: n == 'Open present.bin')
p.press('ctrl+c')
# Escape lets go of the selection, then goes up a folder.
p.press('Escape')
p.press('Escape')
trip = select_tile("B's folder", lambda n: n == 'Open Trip')
p.press('ctrl+alt+v')
wait_toast('the move told', lambda t: t.startswith('Moved present.bin to'), timeout=30)
# The device's page shows its folders first and its files below them, under the fold of this
# screen beside the device's sound tiles: scrolled to as a person would.
move_pointer(800, 700)
def scrolled(button):
    for _ in range(3):
        xdotool('click', '--repeat', '5', button)
        time.sleep(0.3)
# A loaded machine drops wheel clicks and reads the folder again late: the wheel turns on until
# the tile is there, as a person's would.
def scroll_to(what, predicate, button):
    end = time.monotonic() + 90
    while True:
        scrolled(button)
        try:
            return wait_named(what, predicate, 'push button', timeout=10)
        except Exception:
            if time.monotonic() > end:
                raise
scroll_to('the moved file', lambda n: n == 'Open present.bin', '5')
# Back to the top, where the storage card's button is.
scroll_to('the storage card', lambda n: n == 'Free up space', '4')
result = True""", timeout=300)
        moved = b.do(DIGEST + """
target = os.path.join(home, 'present.bin')
wait_for('the file moved whole', lambda: digest(target) == %r and not os.listdir(os.path.join(home, 'Trip')),
         timeout=30)
result = digest(target)""" % gift_digest)
        self.assertEqual(moved, gift_digest)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
