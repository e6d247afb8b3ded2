"""One computer shows its screen on another and is worked from there, through both windows only:
two real programs on two virtual hosts (h1 is A, h2 is B), each on its own X screen.

A and B pair as people do. B opens A's screen from A's page, in a window of its own; A's owner is
asked and allows, always. B's page shows A's screen live: a screenshot of B's screen holds the colour of a window that only A's
screen shows. While A's "Allow remote control" is off, a click on B's page moves nothing on A; A's
owner then turns it on in the settings, and a click on B's page lands on A's text field at the mapped
place; keys typed on B arrive there, Ctrl shortcuts as A's own, and B's wheel scrolls A's list.
B's Screenshot keeps the picture in B's Downloads folder. Closing B's page ends the watch on both sides; B opens it again without A's owner being asked, and
A's owner stops it from A's side, after which B's page offers to try again.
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
import os, sys, tkinter
folder = sys.argv[1]
root = tkinter.Tk()
root.title('Field')
root.geometry('520x360+860+520')
root.configure(background='#ff00ff')
def note(name, value):
    with open(os.path.join(folder, name), 'w', encoding='utf-8') as out:
        out.write(value)
text = tkinter.StringVar()
entry = tkinter.Entry(root, textvariable=text, font=('DejaVu Sans', 20))
entry.place(x=20, y=20, width=480, height=60)
text.trace_add('write', lambda *_: note('field.txt', text.get()))
# A desktop's window manager gives the keyboard to the window a click lands on; this bare X server
# has none, so the field takes it itself when clicked, as it would be given it.
entry.bind('<Button-1>', lambda _: entry.focus_force(), add='+')
chords = []
def chord(event):
    chords.append('ctrl+' + event.keysym)
    note('chords.txt', ' '.join(chords))
entry.bind('<Control-Key>', chord, add='+')
lines = tkinter.Listbox(root, font=('DejaVu Sans', 12))
lines.place(x=20, y=100, width=480, height=240)
for n in range(300):
    lines.insert('end', f'line {n}')
def scrolled():
    note('scrolled.txt', str(lines.nearest(0)))
    root.after(150, scrolled)
scrolled()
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
# Defined in a step: what A's own window wrote down under `name`, or None before it did.
NOTED = """
def noted(name):
    try:
        with open(os.path.join(p.harness, name), encoding='utf-8') as file:
            return file.read()
    except FileNotFoundError:
        return None
def settled(name, wanted, timeout):
    try:
        wait_for(name, lambda: noted(name) == wanted, timeout=timeout)
    except Exception:
        pass
    return noted(name)
"""
# Defined in a step: gives letters keys of their own on the device's keyboard, as the layout of a
# person who types them has. xdotool would otherwise lend a key for each letter and take it back at
# once, before a busy program has read what the key became.
KEYS_FOR = """
import ctypes
def keys_for(letters):
    x11 = ctypes.cdll.LoadLibrary('libX11.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    display = ctypes.c_void_p(x11.XOpenDisplay(None))
    low, high = ctypes.c_int(), ctypes.c_int()
    x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
    per = ctypes.c_int()
    table = x11.XGetKeyboardMapping(display, low.value, high.value - low.value + 1, ctypes.byref(per))
    spare = [code for code in range(low.value, high.value + 1)
             if all(table[(code - low.value) * per.value + i] == 0 for i in range(per.value))]
    for code, letter in zip(reversed(spare), letters):
        point = ord(letter)
        symbol = point if point < 0x100 else 0x01000000 | point
        x11.XChangeKeyboardMapping(display, code, 1, (ctypes.c_ulong * 1)(symbol), 1)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
"""
# Defined in a step: where A's pointer is.
POINTER = """
def pointer():
    words = xdotool('getmouselocation').split()
    return int(words[0].split(':')[1]), int(words[1].split(':')[1])
"""


# Defined in a step: a button of the screen page's own window (the main window's are left out),
# or None while there is none.
PAGE_BUTTON = """
import subprocess
def page_button(name):
    # Only the program's other windows are walked, and the main window's own buttons of that name
    # are read only once one turns up there: each read is slow while the page draws A's screen.
    main = None
    for window in p.children(p.app):
        if window == p.frame:
            continue
        for n in p.walk(root=window, name=name, role='push button'):
            if main is None:
                main = {p.centre(m) for m in p.all(name=name, role='push button')}
            if p.centre(n) not in main:
                return n
    return None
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
script = os.path.join(p.harness, 'field.py')
with open(script, 'w') as out:
    out.write({FIELD_WINDOW!r})
subprocess.Popen(['/usr/bin/python3', script, p.harness])
wait_for('the field window', lambda: subprocess.run(['xdotool', 'search', '--name', '^Field$'],
                                                     capture_output=True).returncode == 0, timeout=60)
result = True""", timeout=90)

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
        """B opens A's screen from A's page and waits for the page's own Close button, in the
        page's own window beside the main one."""
        self.b.do(PAGE_BUTTON + f"""
# From the devices' list, unless A's page is shown already (as it is once its screen page closed).
if named(lambda n: n.startswith('Screen, '), 'push button') is None:
    press_first(['Open ' + {name_of_a!r}])
tile = wait_named("A's screen tile", lambda n: n.startswith('Screen, '), timeout=40)
tap(tile)
# Opened again, the page shows A's picture at once, and each look at it is slow (see below).
wait_for('the page', lambda: page_button('Close'), timeout=120)
# Its window is titled with A's name.
wait_for("the page's window", lambda: subprocess.run(['xdotool', 'search', '--name', '^' + {name_of_a!r} + '$'],
                                                     capture_output=True).returncode == 0, timeout=20)
result = True""", timeout=240)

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

        # A's owner allows remote control in its settings; A tells B so. The walk through A's whole
        # window, hidden rows too, answers slowly while A's screen is sent: 60 s ran out twice on a
        # machine at a load of 40.
        a.do("""
xdotool('windowraise', p.window)
p.focus()
press_button('Settings')
# The setting stands low in the sheet, below what the window shows: its row is pressed through
# the accessibility interface, as a screen reader's user would.
row = wait_for('the remote control row', lambda: next((n for n in p.walk(role='push button', showing=False)
                                                        if n.name.startswith('Allow remote control, ')), None), timeout=60)
switch = p.first(name='Allow remote control', role='check box', showing=False)
row.queryAction().doAction(0)
import pyatspi
wait_for('the switch on', lambda: switch.getState().contains(pyatspi.STATE_CHECKED), timeout=10)
p.press('Escape')
xdotool('search', '--name', '^Field$', 'windowraise')
result = True""", timeout=120)

        time.sleep(3)
        self.shot(b, "screen-b-may-work-a")

        # Now a click on B's page lands on A at the mapped place, on A's text field.
        field = (860 + 20 + 240, 520 + 20 + 30)
        b.do(f"move_pointer({x + width * field[0] // 1400}, {y + height * field[1] // 900}); xdotool('click', 1);"
             " time.sleep(1.0); result = True")
        a.do(POINTER + f"""
wait_for('the pointer on the field', lambda: all(abs(p - q) <= 8 for p, q in zip(pointer(), {field!r})), timeout=20)
result = True""", timeout=40)

        # Keys typed on B arrive in A's field, letters A's keyboard layout has no key for among
        # them, and B's Ctrl shortcut is A's Ctrl shortcut.
        typed = "héllo Ω"
        b.do(KEYS_FOR + f"""
keys_for('éΩ')
time.sleep(2.0)
xdotool('type', '--delay', '150', {typed!r})
time.sleep(0.5)
xdotool('key', 'ctrl+c')
result = True""", timeout=60)
        self.assertEqual(a.do(NOTED + f"result = settled('field.txt', {typed!r}, 30)", timeout=60), typed)
        self.assertEqual(a.do(NOTED + "result = settled('chords.txt', 'ctrl+c', 20)", timeout=40), "ctrl+c")

        # B's wheel over A's list, in the picture, scrolls that list on A.
        listed = (860 + 20 + 240, 520 + 100 + 120)
        b.do(f"move_pointer({x + width * listed[0] // 1400}, {y + height * listed[1] // 900}); time.sleep(1.0);"
             " xdotool('click', '--repeat', '3', '--delay', '200', '5'); result = True", timeout=40)
        top = a.do(NOTED + """
wait_for('the list scrolled', lambda: int(noted('scrolled.txt') or 0) > 0, timeout=20)
result = int(noted('scrolled.txt'))""", timeout=40)
        self.assertGreater(top, 0)
        self.shot(b, "screen-b-worked-a")

        # The page's Screenshot keeps what B sees of A in B's Downloads folder, and says so. While
        # the picture plays, each look at B's page window waits behind B's drawing (on its interface
        # thread, as OpenGL draws in software here): 18-37 s a look at a load of about 24.
        b.do(PAGE_BUTTON + """
import glob
tap(page_button('Screenshot'))
wait_toast('the screenshot told', lambda t: t == 'Screenshot saved', timeout=20)
shots = glob.glob(os.path.join(p.home, 'Downloads', 'Parvolan', 'Parvolan Photo *.jpg'))
assert len(shots) == 1 and os.path.getsize(shots[0]) > 10000, shots
result = True""", timeout=120)

        # B closes its page, and with it the page's window: the watch ends there, and A no longer
        # lists B among what is live.
        b.do(PAGE_BUTTON + """
move_pointer(*p.centre(page_button('Close')))
xdotool('click', 1)
result = True""", timeout=120)
        a.do("""
wait_for('the lend gone on A', lambda: p.first(name='Stop all', role='push button') is None, timeout=30)
result = True""", timeout=60)

        # B opens it again, and A lets it in without asking (always); then A's owner stops it from
        # A's side, and B's page shows it stopped, offering to try again.
        self.open_screen_on_b(name_of_a)
        b.do(MARKED + "wait_for('the mark on B again', lambda: marked() > 200, timeout=60); result = True", timeout=90)
        self.assertIsNone(a.do(f"result = named(lambda n: n == {name_of_b!r} + ' wants to see and work your screen')"
                               " and 'asked'", timeout=30))
        a.do("""
xdotool('windowraise', p.window)
press_button('Stop all', timeout=30)
wait_for('the lend gone on A', lambda: p.first(name='Stop all', role='push button') is None, timeout=30)
result = True""", timeout=60)
        b.do(PAGE_BUTTON + """
wait_for("B's page offering to try again", lambda: page_button('Try again'), timeout=40)
result = True""", timeout=60)
        self.shot(b, "screen-b-stopped-by-a")

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
