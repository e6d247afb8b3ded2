"""The file viewer of the real program, started as a user starts it on a private Xvfb screen: a folder
of every kind of file the viewer shows is opened from its files page (a double click, then Ctrl+O),
each file shows in its page under its top bar, the info sheet opens and closes, the arrow keys move
through the folder and Escape goes back. The code editor finds, replaces, goes to a line and comments lines.
What the window shows is read through its accessibility tree."""

import json
import os
import struct
import subprocess
import sys
import tarfile
import unittest
import zipfile
import zlib
import time

sys.path.insert(0, os.path.dirname(__file__))
from fixture_files import pdf  # noqa: E402
from desktop_driver import Display, Program, Timeout, move_pointer, remove_home, wait_for, xdotool  # noqa: E402

BINARY = os.environ["PARVOLAN_BINARY"]


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"".join(bytes((x * 4 % 256, y * 5 % 256, 128)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def animated_gif():
    frame = "21f904040a000000" "2c0000000001000100" "00" "0202{}01" "00"
    return (b"GIF89a" + bytes.fromhex("01000100" "800000" "ffffff" "000000")
            + bytes.fromhex("21ff0b") + b"NETSCAPE2.0" + bytes.fromhex("0301000000")
            + bytes.fromhex(frame.format("44")) + bytes.fromhex(frame.format("4c")) + b";")


def minified_script(size):
    """One line of `size` bytes of script, as a minifier leaves it."""
    piece = "function f{0}(a,b){{return a*{0}+b}};var v{0}=f{0}(1,2);"
    out, number = [], 0
    total = 0
    while total < size:
        text = piece.format(number)
        out.append(text)
        total += len(text)
        number += 1
    return "".join(out)[:size]


class ViewerTest(unittest.TestCase):
    def setUp(self):
        self.program = Program(BINARY)
        folder = os.path.join(self.program.home, "Documents")
        os.makedirs(folder)
        self.names = ["a.png", "b.gif", "c.jpg", "d.mp4", "e.pdf", "f.txt", "g.zip", "h.tar.gz", "i.html", "j.js", "k.apk"]
        paths = {name: os.path.join(folder, name) for name in self.names}
        with open(paths["a.png"], "wb") as file:
            file.write(png(64, 48))
        with open(paths["b.gif"], "wb") as file:
            file.write(animated_gif())
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=3840x2160",
                        "-frames:v", "1", "-y", paths["c.jpg"]], check=True)
        with open(paths["e.pdf"], "wb") as file:
            file.write(pdf([f"Page {number}" for number in range(1, 301)]))
        with open(paths["f.txt"], "wb") as file:
            file.write("Grüße aus 日本\r\nline two".encode("utf-16"))
        with zipfile.ZipFile(paths["g.zip"], "w") as archive:
            archive.writestr("docs/", "")
            archive.writestr("docs/inside.txt", "hello")
        with tarfile.open(paths["h.tar.gz"], "w:gz") as archive:
            source = os.path.join(self.program.home, "one.txt")
            with open(source, "w") as file:
                file.write("1")
            archive.add(source, arcname="packed-one.txt")
        with open(paths["i.html"], "w") as file:
            file.write("<html><body><script>document.write('ran')</script><p>Hello page</p></body></html>")
        # The common kind of video: H.264 pictures with AAC sound in an MP4, long enough to be
        # seen playing on a busy machine.
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-f", "lavfi", "-i", "sine", "-t", "60", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-y", paths["d.mp4"]], check=True)
        with open(paths["j.js"], "w") as file:
            file.write(minified_script(5 * 1024 * 1024))
        with zipfile.ZipFile(paths["k.apk"], "w") as archive:
            archive.writestr("classes.dex", b"dex\n035\0")
        # Newest first: the folder lists them in this order.
        for age, name in enumerate(self.names):
            os.utime(paths[name], (1_700_000_000 - age * 60, 1_700_000_000 - age * 60))
        self.program.start()

    def tearDown(self):
        if self.program.process and self.program.process.poll() is None:
            self.program.stop()
        remove_home(self.program)

    def label(self, name, timeout=15):
        return wait_for(f"the text {name!r}", lambda: self.program.first(name=name, role="label"), timeout)

    def shows(self, name, meta):
        """The top bar names the file on screen and its kind, and no page reports an error."""
        self.label(name)
        wait_for(f"the kind {meta!r}", lambda: any(text.startswith(meta + "  ·  ") for text in self.program.names("label")))
        errors = [text for text in self.program.names("label") if text.startswith("Can't preview this")]
        self.assertEqual(errors, [], name)

    def test_every_kind_opens_in_its_page_and_the_keys_move_through_the_folder(self):
        p = self.program
        p.click(p.find("Documents", "push button"))
        # A double click on the tile opens it, as a person opens a file. The tile is looked up
        # afresh each time: the page shown before (My files lists a.png among its recent files)
        # may still be on screen when the first one is found, and its tile reads as at 0,0 once
        # that page has gone. The click goes where a shown tile has come to rest.
        def resting():
            tile = p.first(name="a.png", role="push button")
            if tile is None:
                return None
            before = p.centre(tile)
            time.sleep(0.3)
            again = p.first(name="a.png", role="push button")
            if again is None or p.centre(again) != before or p.rect(again)[2] <= 0:
                return None
            return again, before
        wait_for("My files gone", lambda: p.first(name="Recent files") is None)
        tile, (x, y) = wait_for("the folder's first file at rest", resting)
        move_pointer(x, y)
        xdotool("click", "--repeat", 2, "--delay", 60, 1)
        # A machine with two cores busy with other tests may take a while to show the viewer.
        wait_for("the viewer", lambda: p.first(name="Close  Esc", role="push button"), 30)
        p.find(f"File 1 of {len(self.names)}", "push button")
        self.shows("a.png", "PHOTOS")

        # The info sheet opens over the file and Escape closes the sheet before the viewer.
        p.press("ctrl+i")
        self.label("Type: PNG photo")
        p.press("Escape")
        wait_for("the info sheet closed", lambda: p.first(name="Type: PNG photo", role="label") is None)
        p.find("Close  Esc", "push button")

        # The zoom keys: Ctrl+plus zooms in, Ctrl+minus back out, Ctrl+0 fits again.
        # The picture's box is read out at its own size; zooming about its middle moves its corner
        # out by half the growth.
        picture = p.find("Picture", "image")
        left, _, width, _ = p.rect(picture)
        for keys, factor in (("ctrl+plus", 1.25), ("ctrl+minus", 1.0), ("ctrl+plus ctrl+plus", 1.5625), ("ctrl+0", 1.0)):
            p.press(*keys.split())
            wait_for(f"the picture at {factor} after {keys}",
                     lambda: abs(p.rect(picture)[0] - (left - width * (factor - 1) / 2)) <= 2)

        pages = [("b.gif", "PHOTOS", None), ("c.jpg", "PHOTOS", None), ("d.mp4", "VIDEOS", None),
                 ("e.pdf", "DOCUMENTS", ("push button", "Page 1 of 300")), ("f.txt", "DOCUMENTS", None),
                 ("g.zip", "ARCHIVES", ("push button", "docs/inside.txt, 5 B")),
                 ("h.tar.gz", "ARCHIVES", ("push button", "packed-one.txt, 1 B")),
                 ("i.html", "CODE", ("push button", "Preview")), ("j.js", "CODE", ("push button", "Edit"))]
        for name, meta, shown in pages:
            p.press("Right")
            self.shows(name, meta)
            if shown:
                p.find(shown[1], shown[0], timeout=20)
            if name == "d.mp4":
                # It plays: the time moves past the start by itself. Paging on from a playing
                # video then still lists the archives after it.
                p.find("Pause video", "push button", timeout=30)
                wait_for("the video's time past 0:00", lambda: (video_position(p) or 0) >= 1, 30)
            if name == "j.js":
                # The whole script, pretty-printed: all its lines, not the first screenful's.
                count = wait_for("the whole file's line count", lambda: next(
                    (text for text in p.names("label") if text.endswith(" lines") and "+" not in text), None), 30)
                self.assertGreater(int(count.split()[0].replace(",", "")), 50_000)
        # Not a package that can be read: the package page says so in its own words.
        p.press("Right")
        self.label("k.apk")
        wait_for("the package page's message", lambda: any(text.startswith("Can't read this APK") for text in p.names("label")))
        p.press("Left")
        self.label("j.js")

        p.press("Escape")
        wait_for("the viewer closed", lambda: p.first(name="Close  Esc", role="push button") is None)
        # The file stays selected on its page, and Ctrl+O opens it again (Return renames).
        p.press("ctrl+o")
        p.find("Close  Esc", "push button")
        self.shows("a.png", "PHOTOS")
        p.press("Escape")
        wait_for("the viewer closed again", lambda: p.first(name="Close  Esc", role="push button") is None)
        self.assertEqual(p.stop(), 0)


def clock_seconds(text):
    """Seconds of a time as the player writes it: "0:07", "1:02:03"."""
    seconds = 0
    for part in text.split(":"):
        seconds = seconds * 60 + int(part)
    return seconds


def video_position(program):
    """The seek bar's time in seconds, or None while the controls do not show it."""
    prefix = "Video position "
    names = [name for name in program.names("slider") if name.startswith(prefix)]
    return clock_seconds(names[0][len(prefix):]) if names else None


def webm(path, seconds):
    """A small VP8 WebM of `seconds`: the machine's own decoders play it."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"testsrc=size=160x90:rate=10:duration={seconds}",
                    "-c:v", "libvpx", "-b:v", "200k", "-deadline", "realtime", "-cpu-used", "8", "-y", path], check=True)


# Each codec a video of the viewer comes in, with the encoder that makes a small clip of it.
FIT_CLIPS = [
    ("h264.mp4", ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]),
    ("vp8.webm", ["-c:v", "libvpx", "-b:v", "400k", "-deadline", "realtime", "-cpu-used", "8"]),
    ("vp9.webm", ["-c:v", "libvpx-vp9", "-b:v", "400k", "-deadline", "realtime", "-cpu-used", "8"]),
]
# A 16:9 frame: close enough to the shape of the viewer's area that a picture covering the area
# would lose a little on two sides, and under the viewer's bars on the other two.
FIT_SIZE = (640, 360)
# The frame's edges in colours of their own, so a cut on any side shows as a thinner band.
BANDS = {"red": (255, 0, 0), "blue": (0, 0, 255), "yellow": (255, 255, 0), "magenta": (255, 0, 255)}


def framed_clip(path, encoder, seconds=40):
    width, height = FIT_SIZE
    side, top = width // 8, height // 8
    boxes = ",".join([f"drawbox=x=0:y=0:w={side}:h={height}:color=red:t=fill",
                      f"drawbox=x={width - side}:y=0:w={side}:h={height}:color=blue:t=fill",
                      f"drawbox=x=0:y=0:w={width}:h={top}:color=yellow:t=fill",
                      f"drawbox=x=0:y={height - top}:w={width}:h={top}:color=magenta:t=fill"])
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                    f"color=c=0x00c000:size={width}x{height}:rate=10:duration={seconds}", "-vf", boxes,
                    *encoder, "-y", path], check=True)


class Picture:
    """An RGB picture read from a binary PPM (what ffmpeg writes for a frame or a screen grab)."""

    def __init__(self, path):
        with open(path, "rb") as file:
            data = file.read()
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = data[at + 1:]

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.data[at:at + 3])


def grab_screen(path):
    """The whole X screen as a PPM, taken by ffmpeg's X11 grabber."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-i", os.environ["DISPLAY"], "-frames:v", "1",
                    "-c:v", "ppm", "-f", "image2", "-y", path], check=True)


def colour_of(pixel):
    """The band (or "green" for the middle) a pixel belongs to, or None for the dark around it.
    By the colour's make-up, not its brightness: the chrome's shades darken the frame's edges."""
    r, g, b = pixel[:3]
    if max(r, g, b) < 50:
        return None
    low = max(r, g, b) * 0.45
    if g > low and r <= low and b <= low:
        return "green"
    if r > low and g > low and b <= low:
        return "yellow"
    if r > low and b > low and g <= low:
        return "magenta"
    if r > low and g <= low and b <= low:
        return "red"
    if b > low and r <= low and g <= low:
        return "blue"
    return None


def run_through(image, x, y, dx, dy):
    """The stretch of frame colours through (x, y) along (dx, dy): its two ends, and the colours
    met on it in order."""
    def inside(px, py):
        return 0 <= px < image.width and 0 <= py < image.height and colour_of(image.pixel(px, py))

    def reach(px, py, sx, sy):
        # Where two colours meet, a pixel or two blends them and belongs to neither: the
        # stretch goes on over such a seam.
        while True:
            step = next((n for n in range(1, 5) if inside(px + sx * n, py + sy * n)), None)
            if step is None:
                return px, py
            px, py = px + sx * step, py + sy * step
    start_x, start_y = reach(x, y, -dx, -dy)
    end_x, end_y = reach(x, y, dx, dy)
    steps = max(abs(end_x - start_x), abs(end_y - start_y)) + 1
    colours = [colour_of(image.pixel(start_x + dx * i, start_y + dy * i)) for i in range(steps)]
    return (start_x, start_y), (end_x + 1, end_y + 1), colours


def frame_measures(image, centre=None):
    """The box the frame takes in `image` around `centre` (the middle of the picture), and each
    edge band's share of the frame's width or height. Read along a row and a column a quarter of
    the way in, clear of the buttons the chrome draws over the middle of the picture."""
    cx, cy = centre or (image.width // 2, image.height // 2)
    (_, top), (_, bottom), _ = run_through(image, cx + image.width // 8 if centre is None else cx + 200, cy, 0, 1)
    height = bottom - top
    row_y = top + height // 4
    (left, _), (right, _), row = run_through(image, cx, row_y, 1, 0)
    column_x = left + (right - left) * 3 // 8
    (_, top), (_, bottom), column = run_through(image, column_x, row_y, 0, 1)
    if not row or not column:
        return None
    return {"box": (left, top, right, bottom), "aspect": (right - left) / (bottom - top),
            "red": row.count("red") / len(row), "blue": row.count("blue") / len(row),
            "yellow": column.count("yellow") / len(column), "magenta": column.count("magenta") / len(column)}


class VideoFitTest(unittest.TestCase):
    """H.264, VP8 and VP9 videos show their whole frame in the viewer at its own shape: the drawn
    frame has the shape of the frame ffmpeg takes from the same file, and each edge band keeps
    its share, so nothing is cut on any side."""

    def setUp(self):
        self.program = Program(BINARY)
        self.folder = os.path.join(self.program.home, "Documents")
        os.makedirs(self.folder)
        for name, encoder in FIT_CLIPS:
            framed_clip(os.path.join(self.folder, name), encoder)
        self.program.start()

    def tearDown(self):
        if self.program.process and self.program.process.poll() is None:
            self.program.stop()
        remove_home(self.program)

    def test_each_codec_shows_the_whole_frame(self):
        p = self.program
        shots = os.environ.get("PARVOLAN_E2E_SHOTS")
        for name, _ in FIT_CLIPS:
            with self.subTest(codec=name):
                p.click(p.find("Documents", "push button"))
                path = os.path.join(self.folder, name)
                frame_file = os.path.join(p.harness, name + ".ppm")
                subprocess.run(["ffmpeg", "-loglevel", "error", "-ss", "2", "-i", path, "-frames:v", "1",
                                "-c:v", "ppm", "-f", "image2", "-y", frame_file], check=True)
                expected = frame_measures(Picture(frame_file))
                p.find(name, "push button", timeout=20).queryAction().doAction(0)
                panel = p.find(name, "panel", timeout=20)
                p.find("Pause video", "push button", timeout=30)
                wait_for("the time past 0:01", lambda: (video_position(p) or 0) >= 1, 30)
                # The picture is read where the cinema player draws it, in the middle of its area.
                cinema = p.find("Pause video", "push button")
                x, y, width, height = p.rect(p.first(name=name, role="panel"))
                centre = p.centre(cinema)
                move_pointer(x + 5, y + 5)
                time.sleep(0.3)
                screen_file = os.path.join(shots or p.harness, f"video-fit-{name}.ppm")
                grab_screen(screen_file)
                drawn = frame_measures(Picture(screen_file), centre)
                self.assertIsNotNone(drawn, "no frame drawn")
                self.assertAlmostEqual(drawn["aspect"], expected["aspect"], delta=expected["aspect"] * 0.03,
                                       msg=f"drawn {drawn}, ffmpeg's frame {expected}")
                for band in BANDS:
                    self.assertAlmostEqual(drawn[band], expected[band], delta=0.02,
                                           msg=f"{band}: drawn {drawn}, ffmpeg's frame {expected}")
                # The whole frame lies inside the area the viewer has for it.
                x0, y0, x1, y1 = drawn["box"]
                self.assertTrue(x <= x0 and y <= y0 and x1 <= x + width and y1 <= y + height, (drawn, (x, y, width, height)))
                p.press("Escape")
                wait_for("the viewer closed", lambda: p.first(name=name, role="panel") is None)
        self.assertEqual(p.stop(), 0)
        # Each video's picture went with its viewer, and no player element was left running.
        with open(p.log_path, encoding="utf-8", errors="replace") as log:
            self.assertNotIn("GStreamer-CRITICAL", log.read())


class VideoPageTest(unittest.TestCase):
    """A video in Documents, opened through the window into the cinema player."""
    VIDEO = "trip.webm"
    SECONDS = 90

    def setUp(self):
        self.program = Program(BINARY)
        folder = os.path.join(self.program.home, "Documents")
        os.makedirs(folder)
        webm(os.path.join(folder, self.VIDEO), self.SECONDS)
        self.program.start()

    def tearDown(self):
        if self.program.process and self.program.process.poll() is None:
            self.program.stop()
        remove_home(self.program)

    def position(self):
        return video_position(self.program)

    def open_video(self):
        p = self.program
        p.click(p.find("Documents", "push button"))
        p.find(self.VIDEO, "push button", timeout=20).queryAction().doAction(0)
        p.find(self.VIDEO, "panel", timeout=20)

    def close_video(self):
        p = self.program
        p.press("Escape")
        wait_for("the viewer closed", lambda: p.first(name=self.VIDEO, role="panel") is None)


class ResumeTest(VideoPageTest):
    """A WebM video opened through the window plays in the cinema player: its time moves, Space
    pauses it (rather than closing the viewer) and L skips 10 s ahead. Stopped at 3:10 it starts
    there when it is opened again; where it stood when closed then is where it starts after the
    program quit and started again with the same home; one stopped in its first seconds starts
    from the start. One program run holds the player's keys and the first reopening: each start
    of the program costs much of the run's time on two cores."""
    VIDEO = "long.webm"
    # Long enough that 3:10 is a place worth keeping: before 95 % of the length.
    SECONDS = 240

    def pause_here(self):
        """Pauses the playing video with Space and answers the time it shows then."""
        p = self.program
        p.find("Pause video", "push button", timeout=30)
        p.press("space")
        p.find("Play video", "push button")
        return wait_for("the paused time", lambda: self.position() is not None and [self.position()])[0]

    def move_to(self, seconds, paused):
        """Moves the paused video from `paused` to `seconds` (a multiple of 10) with the keys."""
        # Each J is 10 s back, at most to the start; each L is 10 s on from there.
        self.program.press(*(["j"] * (paused // 10 + 2) + ["l"] * (seconds // 10)))
        wait_for(f"the time {seconds} s", lambda: self.position() == seconds, 30)

    def stop_at(self, seconds):
        """Pauses the playing video and moves it to `seconds` (a multiple of 10) with the keys."""
        self.move_to(seconds, self.pause_here())

    def opened_at(self, seconds):
        """Opens the video and checks that it started at `seconds`: from the start it could not be
        there within the wait."""
        opening = time.monotonic()
        self.open_video()
        at = wait_for(f"the time {seconds} s", lambda: (self.position() or 0) >= seconds and self.position(), 20)
        # It plays on from there, not from a later place. Opening and reading the window are slow on
        # a busy machine (a two-core run read 221 s of a resume at 190): the video may have played
        # on for as long as they took.
        self.assertLess(at, seconds + 10 + (time.monotonic() - opening))

    def test_the_player_keys_and_a_stopped_video_resumes_there_after_a_restart_too(self):
        p = self.program
        self.open_video()
        # It plays: the time moves past the start by itself.
        p.find("Pause video", "push button", timeout=30)
        wait_for("the time past 0:00", lambda: (self.position() or 0) >= 1, 30)

        paused = self.pause_here()
        # Space paused the player; it did not close the viewer.
        p.find(self.VIDEO, "panel")

        p.press("l")
        seeked = wait_for("the time 10 s on", lambda: (self.position() or 0) >= paused + 10 and self.position())
        # Still paused: the time stays where the skip put it.
        self.assertLessEqual(seeked, paused + 11)
        p.find("Play video", "push button")

        self.move_to(190, seeked)
        self.close_video()

        self.opened_at(190)
        # It played on while it was read: the place kept at the close is where it stands then.
        kept = self.pause_here()
        self.close_video()
        self.assertEqual(p.stop(), 0)

        self.program = Program(BINARY, home=p.home)
        p = self.program.start()
        self.opened_at(kept)

        # Stopped in its first seconds, it is not worth keeping: the next opening starts at 0:00.
        self.stop_at(0)
        self.close_video()
        self.open_video()
        p.find("Pause video", "push button", timeout=30)
        # Once it plays, a kept place would have been taken already.
        self.assertLess(wait_for("the time past 0:01", lambda: (self.position() or 0) >= 2 and self.position(), 20), 60)
        self.close_video()
        self.assertEqual(p.stop(), 0)


class EditorFindTest(unittest.TestCase):
    """The code editor of the real program: find counts and steps through matches, replace all
    changes every one and the file is saved, go to line puts the cursor at the start of the line
    asked for (the last line for a number past the end), and the More menu comments the selected
    lines."""

    def setUp(self):
        self.program = Program(BINARY)
        folder = os.path.join(self.program.home, "Documents")
        os.makedirs(folder)
        self.path = os.path.join(folder, "tool.py")
        with open(self.path, "w") as file:
            file.write("alpha = 1\nbeta = alpha + 1\n" + "".join(f"line{n} = {n}\n" for n in range(3, 40)) + "last = 0")
        self.program.start()

    def tearDown(self):
        if self.program.process and self.program.process.poll() is None:
            self.program.stop()
        remove_home(self.program)

    def label(self, text, timeout=10):
        return wait_for(f"the text {text!r}", lambda: self.program.first(name=text, role="label"), timeout)

    def test_find_replace_and_go_to_line(self):
        p = self.program
        p.click(p.find("Documents", "push button"))
        p.find("tool.py", "push button").queryAction().doAction(0)
        p.click(p.find("Edit", "push button", timeout=20))
        p.find("Save", "push button", timeout=20)

        p.press("ctrl+f")
        field = p.find("Find", "text")
        xdotool("type", "--delay", 40, "ALPHA")
        self.label("1 of 2")
        p.press("Return")
        self.label("2 of 2")
        # Case counts only when asked.
        p.click(p.find("Match case"))
        self.label("No results")
        p.click(p.find("Match case"))
        self.label("1 of 2")

        p.press("ctrl+h")
        p.click(p.find("Replace with", "text"))
        xdotool("type", "--delay", 40, "gamma")
        p.click(p.find("Replace all", "push button"))
        self.label("No results")
        p.click(p.find("Save", "push button"))
        wait_for("the file saved", lambda: open(self.path).read().startswith("gamma = 1\nbeta = gamma + 1\n"))
        del field

        p.click(p.find("Close find", "push button"))
        p.press("ctrl+g")
        p.find("Line number", "text")
        p.find("1 to 40", "label")
        xdotool("type", "--delay", 40, "10000")
        p.press("Return")
        wait_for("the line sheet closed", lambda: p.first(name="Line number", role="text") is None)
        editor = wait_for("the editor's text", lambda: next((node for node in p.all(role="text")
                                                             if node.queryText().characterCount > 100), None))
        text = open(self.path).read()
        self.assertEqual(editor.queryText().caretOffset, text.rindex("\n") + 1)

        # The More menu's "Comment or uncomment" comments the selected lines with the language's
        # marker as one change, the selection stays on them, and saving writes them.
        p.press("ctrl+Home", "shift+Down", "shift+Down")
        p.click(p.find("More", "push button"))
        p.find("The selected lines")
        p.click(p.find("Comment or uncomment"))
        wait_for("the menu closed", lambda: p.first(name="Comment or uncomment") is None)
        commented = "# gamma = 1\n# beta = gamma + 1\n"
        wait_for("the selection on the same lines", lambda: editor.queryText().caretOffset == len(commented))
        p.click(p.find("Save", "push button"))
        wait_for("the commented lines saved", lambda: open(self.path).read().startswith(commented + "line3 = 3\n"))

        # The More menu's text size and wrapping apply at once and are kept for the next start.
        p.click(p.find("More", "push button"))
        self.label("13.5 pt")
        p.click(p.find("Larger", "push button"))
        self.label("14.5 pt")
        p.click(p.find("Wrap long lines"))
        wait_for("the menu closed", lambda: p.first(name="14.5 pt", role="label") is None)
        self.assertEqual(p.stop(), 0)
        with open(p.settings_path) as file:
            values = json.load(file)["values"]
        self.assertEqual(list(values["code_editor_font"].values()), [14.5])
        self.assertEqual(list(values["code_editor_wrap"].values()), [True])


if __name__ == "__main__":
    with Display():
        unittest.main(verbosity=2)
