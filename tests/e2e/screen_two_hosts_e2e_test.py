"""One computer shows its screen on another and is worked from there, through both windows only:
two real programs on two virtual hosts (h1 is A, h2 is B), each on its own X screen.

A and B pair as people do. B opens A's screen from A's page; A's owner is asked and allows, always.
B's page shows A's screen live: a screenshot of B's screen holds the colour of a window that only A's
screen shows. While A's "Allow remote control" is off, a click on B's page moves nothing on A; A's
owner then turns it on in the settings, and a click on B's page lands on A's text field at the mapped
place. (Typed text and stopping from either side are not passing here yet: see the issue's note.)
"""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import two_hosts_e2e_test as pairing  # noqa: E402

# A's own window: a block of one colour no part of the program draws, with a text field that writes
# down what it holds, at a known place on A's 1400 x 900 screen.
MARK = (255, 0, 255)
FIELD_WINDOW = r"""
import sys, tkinter
root = tkinter.Tk()
root.title('Field')
root.geometry('520x360+860+520')
root.configure(background='#ff00ff')
text = tkinter.StringVar()
entry = tkinter.Entry(root, textvariable=text, font=('DejaVu Sans', 20))
entry.place(x=20, y=20, width=480, height=60)
def written(*_):
    with open(sys.argv[1], 'w', encoding='utf-8') as out:
        out.write(text.get())
text.trace_add('write', written)
root.mainloop()
"""
# Defined in a step: how many pixels of the device's screen are close to the mark's colour.
MARKED = f"""
import subprocess
def marked():
    raw = subprocess.run(['ffmpeg', '-loglevel', 'error', '-f', 'x11grab', '-video_size', '1400x900',
                          '-i', os.environ['DISPLAY'], '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
                         capture_output=True, check=True).stdout
    r, g, b = {MARK!r}
    return sum(1 for i in range(0, len(raw), 3 * 7)
               if abs(raw[i] - r) < 40 and raw[i + 1] < 60 and abs(raw[i + 2] - b) < 40)
"""
# Defined in a step (after MARKED): where B's picture of A's screen lies on B's screen, found from
# A's own window in it, whose place on A is known. While a picture flows, the program answers the
# accessibility bus too slowly on a busy machine to be asked. The picture keeps A's shape, so one
# scale serves both ways; an edge of the window hidden under B's controls only shortens its
# extent, so the longer of the two says the scale. Answers None while the window is not seen.
PICTURE = """
def picture_on_b():
    raw = subprocess.run(['ffmpeg', '-loglevel', 'error', '-f', 'x11grab', '-video_size', '1400x900',
                          '-i', os.environ['DISPLAY'], '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
                         capture_output=True, check=True).stdout
    xs, ys = [], []
    for at in range(0, len(raw), 3):
        if abs(raw[at] - 255) < 40 and raw[at + 1] < 60 and abs(raw[at + 2] - 255) < 40:
            xs.append((at // 3) % 1400)
            ys.append((at // 3) // 1400)
    if len(xs) < 200:
        return None
    left, top = min(xs), min(ys)
    scale = max((max(xs) - left + 1) / 520, (max(ys) - top + 1) / 360)
    return (round(left - 860 * scale), round(top - 520 * scale), round(1400 * scale), round(900 * scale))
"""
# Defined in a step: where A's pointer is.
POINTER = """
def pointer():
    words = xdotool('getmouselocation').split()
    return int(words[0].split(':')[1]), int(words[1].split(':')[1])
"""


class ScreenTwoHostsTest(unittest.TestCase):
    def setUp(self):
        self.a = pairing.Host("A", "h1")
        self.b = pairing.Host("B", "h2")
        self.addCleanup(self.b.close)
        self.addCleanup(self.a.close)
        # Each desktop's notification service: the program tells its owner of questions there too.
        for host in (self.a, self.b):
            host.do(pairing.NOTIFICATIONS_UP, timeout=30)
        # One after the other, as a busy machine starts two programs slowly.
        for host in (self.a, self.b):
            host.do("p.start(); result = True", timeout=180)

    def test_b_sees_and_works_a(self):
        try:
            self.b_sees_and_works_a()
        except BaseException:
            for host in (self.a, self.b):
                sys.stderr.write(f"\n--- program log of {host.label} ---\n{host.program_log()}\n")
                sys.stderr.write(f"--- what {host.label} shows ---\n{host.shown()}\n")
            raise

    def show_field_on_a(self):
        """Puts A's own window over its program, where B's picture will show it."""
        self.a.do(f"""
import subprocess
field_log = os.path.join(p.harness, 'field.txt')
script = os.path.join(p.harness, 'field.py')
with open(script, 'w') as out:
    out.write({FIELD_WINDOW!r})
subprocess.Popen(['/usr/bin/python3', script, field_log])
wait_for('the field window', lambda: subprocess.run(['xdotool', 'search', '--name', '^Field$'],
                                                     capture_output=True).returncode == 0, timeout=30)
result = True""", timeout=60)

    @staticmethod
    def shot(host, name):
        """A picture of the device's screen, where PARVOLAN_TEST_SHOTS asks for them."""
        folder = os.environ.get("PARVOLAN_TEST_SHOTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        host.do(f"""
import subprocess
subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', '1400x900', '-i',
                os.environ['DISPLAY'], '-frames:v', '1', {os.path.join(folder, name + '.png')!r}], check=True)
result = True""", timeout=30)

    def open_screen_on_b(self, name_of_a):
        """B opens A's screen from A's page and waits for the page's own Close button."""
        self.b.do(f"""
# From the devices' list, unless A's page is shown already (as it is once its screen page closed).
if named(lambda n: n.startswith('Screen, '), 'push button') is None:
    press_first(['Open ' + {name_of_a!r}])
tile = wait_named("A's screen tile", lambda n: n.startswith('Screen, '), timeout=40)
# The window's own Close buttons; the page's is the one that comes with it (the window under the
# page is not drawn while the page covers it).
shell_closes = [p.centre(n) for n in p.all(role='push button') if n.name == 'Close']
tap(tile)
def page_close():
    closes = [n for n in p.all(role='push button') if n.name == 'Close' and p.centre(n) not in shell_closes]
    return closes[0] if closes else None
wait_for('the page', page_close, timeout=60)
result = True""", timeout=150)

    def b_sees_and_works_a(self):
        a, b = self.a, self.b
        name_of_b = pairing.TwoHostsTest.pair_and_link_back(self)
        name_of_a = b.do("result = wait_named('A on B', lambda n: n.startswith('Open '), 'push button',"
                         " timeout=30).name[len('Open '):]")
        self.assertEqual(b.do(MARKED + "result = marked()"), 0, "B's own screen already shows the mark")

        # B opens A's screen; A's owner is asked, and allows every time.
        self.open_screen_on_b(name_of_a)
        a.do(f"""
wait_named('the question', lambda n: n == {name_of_b!r} + ' wants to see and work your screen', timeout=40)
tap(named(lambda n: n.endswith('It opens your screen without asking Parvolan first'), 'check box'))
press_button('Allow')
result = True""", timeout=60)
        # A's own window comes up only now: over A's program it would take the clicks meant for it.
        self.show_field_on_a()
        # B's page shows A's screen live: the mark drawn only on A's screen is on B's.
        picture = b.do(MARKED + PICTURE + """
wait_for('the mark on B', lambda: marked() > 200, timeout=60)
time.sleep(1.0)
result = wait_for("A's picture on B", picture_on_b, timeout=30)""", timeout=120)
        x, y, width, height = picture
        self.shot(b, "screen-b-sees-a")

        # Remote control is off: a click on B's page moves nothing on A (the page says why: the
        # screenshot above shows it).
        before = a.do(POINTER + "result = pointer()")
        b.do(f"move_pointer({x + width // 4}, {y + height // 4}); xdotool('click', 1); time.sleep(1.5); result = True")
        self.assertEqual(a.do(POINTER + "result = pointer()"), before)

        # A's owner allows remote control in its settings; A tells B so.
        a.do("""
xdotool('windowraise', p.window)
p.focus()
press_button('Settings')
# The setting stands low in the sheet, below what the window shows: its row is pressed through
# the accessibility interface, as a screen reader's user would.
row = wait_for('the remote control row', lambda: next((n for n in p.all(role='push button', showing=False)
                                                        if n.name.startswith('Allow remote control, ')), None), timeout=20)
switch = p.first(name='Allow remote control', role='check box', showing=False)
row.queryAction().doAction(0)
import pyatspi
wait_for('the switch on', lambda: switch.getState().contains(pyatspi.STATE_CHECKED), timeout=10)
p.press('Escape')
xdotool('search', '--name', '^Field$', 'windowraise')
result = True""", timeout=60)

        time.sleep(3)
        self.shot(b, "screen-b-may-work-a")

        # Now a click on B's page lands on A at the mapped place, on A's text field.
        field = (860 + 20 + 240, 520 + 20 + 30)
        b.do(f"move_pointer({x + width * field[0] // 1400}, {y + height * field[1] // 900}); xdotool('click', 1);"
             " time.sleep(1.0); result = True")
        a.do(POINTER + f"""
wait_for('the pointer on the field', lambda: all(abs(p - q) <= 8 for p, q in zip(pointer(), {field!r})), timeout=20)
result = True""", timeout=40)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
