"""The program over a long run, driven as a person uses it: a video loops in the floating player, a
cast runs on a real renderer on the other virtual host, and the viewer steps through a folder of
photos, documents, a text and hostile files (huge dimensions, cut short, a deflate bomb) one after
another, again and again. The program's memory is read from /proc every minute: resident (VmRSS),
proportional (Pss) and anonymous, from smaps_rollup. One bench line compares the end with the
value after the first minute, against a goal of 1.2; nothing is asserted.

Run by soak_bench.sh inside virtual host h1 (scripts/lan 2) under its own D-Bus session:
  soak_bench.py PROGRAM WORK_FOLDER MINUTES RENDERER_CONTROL_URL [heaptrack]
"""

import html
import os
import re
import struct
import subprocess
import sys
import tarfile
import threading
import time
import urllib.request
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from desktop_driver import Display, Program, remove_home, wait_for  # noqa: E402
from fixture_files import pdf_file  # noqa: E402

RENDERER_NAME = "Soak renderer"
# Each file shows this long before the next is opened: long enough for its page to decode it.
STEP_SECONDS = 4


def log(text):
    print(f"{time.strftime('%H:%M:%S')} {text}", flush=True)


def png(width, height, rows=None):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    if rows is None:
        rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 7 % 256, y * 3 % 256, 90))
                        for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pdf(pages, media_box=b"0 0 612 792", extra=b""):
    """A PDF of `pages` pages with their numbers; `extra` is one more content stream on page 1."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for number in range(1, pages + 1):
        text = f"BT /F1 24 Tf 72 720 Td (Page {number}) Tj ET".encode()
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
        contents = b"%d 0 R" % len(objects)
        if number == 1 and extra:
            objects.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (len(extra), extra))
            contents = b"[%s %d 0 R]" % (contents, len(objects))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Contents %s"
                       b" /Resources << /Font << /F1 3 0 R >> >> >>" % (media_box, contents))
        kids.append(len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), pages)
    return pdf_file(objects)


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *arguments], check=True)


def make_videos(folder, cast_seconds):
    """A short clip with sound that loops, and one long enough to be cast for the whole run."""
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=30", "-f", "lavfi", "-i", "sine=duration=30",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
           os.path.join(folder, "loop.mp4"))
    # A minute encoded once, then repeated by copying its packets: encoding the whole length would
    # take minutes.
    piece = os.path.join(folder, ".piece.webm")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=60", "-c:v", "libvpx",
           "-b:v", "100k", "-deadline", "realtime", "-cpu-used", "8", piece)
    ffmpeg("-stream_loop", str(cast_seconds // 60), "-i", piece, "-c", "copy", os.path.join(folder, "cast.webm"))
    os.remove(piece)


def make_pile(folder):
    """The files the viewer steps through, newest first in this order. Answers their names."""
    made = []

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
        made.append(name)

    for index, size in enumerate(("3840x2160", "1920x1080", "4000x3000")):
        name = f"photo{index}.jpg"
        ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}", "-frames:v", "1", os.path.join(folder, name))
        made.append(name)
    ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=2000x1500", "-frames:v", "1", os.path.join(folder, "fractal.png"))
    made.append("fractal.png")
    write("small.png", png(64, 48))
    write("pages.pdf", pdf(120))
    write("notes.txt", "".join(f"Line {n} of the notes, with some words to wrap.\n" for n in range(20000)).encode())
    # Hostile: a PNG that declares 60,000 × 60,000 with almost nothing behind it.
    write("bomb.png", png(60000, 60000, rows=b"\0" * 64))
    # A GIF that declares the largest size its header can hold.
    write("huge.gif", b"GIF89a" + struct.pack("<HH", 65535, 65535) + b"\x80\x00\x00" + b"\0" * 6
          + b"\x2c" + struct.pack("<HHHH", 0, 0, 65535, 65535) + b"\x00\x02\x02\x44\x01\x00;")
    # A photo cut off after its first tenth.
    with open(os.path.join(folder, "photo0.jpg"), "rb") as file:
        whole = file.read()
    write("truncated.jpg", whole[: len(whole) // 10])
    # One 200-inch page whose content is 64 MiB of zeros behind a deflate stream.
    write("bomb.pdf", pdf(1, media_box=b"0 0 14400 14400", extra=zlib.compress(b"\0" * (64 << 20), 9)))
    write("cut.pdf", pdf(30)[:5000])
    with zipfile.ZipFile(os.path.join(folder, "many.zip"), "w") as archive:
        for n in range(20000):
            archive.writestr(f"folder{n // 500}/entry{n}.txt", "x")
    made.append("many.zip")
    with tarfile.open(os.path.join(folder, "slip.tar.gz"), "w:gz") as archive:
        for name in ("../../evil.txt", "/etc/abs.txt", "a" * 200 + ".txt"):
            info = tarfile.TarInfo(name)
            info.size = 4
            archive.addfile(info, fileobj=__import__("io").BytesIO(b"evil"))
    made.append("slip.tar.gz")
    # Newest first: the folder lists them in this order.
    for age, name in enumerate(made):
        stamp = 1_700_000_000 - age * 60
        os.utime(os.path.join(folder, name), (stamp, stamp))
    return made


class SoakProgram(Program):
    """The program, started directly or under heaptrack; `pid` is the program's own process."""

    def __init__(self, binary, heaptrack_output=None):
        super().__init__(binary)
        self.heaptrack_output = heaptrack_output

    def command(self, arguments):
        command = super().command(arguments)
        return ["heaptrack", "-o", self.heaptrack_output, *command] if self.heaptrack_output else command

    def start(self):
        # A fresh home's first start under heaptrack registers far later than a plain one.
        return super().start(app_timeout=180)

    def stop(self):
        """Quits the program itself (under heaptrack the started process is its script, which
        then writes the profile) and waits for the started process."""
        try:
            return super().stop(timeout=300 if self.heaptrack_output else 20)
        except AssertionError:
            return self.process.returncode

    def program_pid(self):
        """The process running the binary: the started one, or a child of heaptrack's script."""
        binary = os.path.realpath(self.binary)
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == binary and self._descends(int(entry)):
                        return int(entry)
                except OSError:
                    continue
        return None

    def _descends(self, pid):
        while pid > 1:
            if pid == self.process.pid:
                return True
            with open(f"/proc/{pid}/stat") as file:
                pid = int(file.read().rsplit(")", 1)[1].split()[1])
        return False


def memory(pid):
    """Resident, proportional and anonymous memory of the process in MiB."""
    values = {}
    with open(f"/proc/{pid}/status") as file:
        for line in file:
            if line.startswith("VmRSS:"):
                values["rss"] = int(line.split()[1]) / 1024
    with open(f"/proc/{pid}/smaps_rollup") as file:
        for line in file:
            name, _, rest = line.partition(":")
            if name in ("Pss", "Anonymous"):
                values[name.lower()] = int(rest.split()[0]) / 1024
    return values


class Renderer:
    def __init__(self, control):
        self.control = control

    def ask(self, action):
        body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"'
                ' s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                f'<u:{action} xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><InstanceID>0</InstanceID>'
                f'</u:{action}></s:Body></s:Envelope>')
        request = urllib.request.Request(self.control, data=body.encode(), headers={
            "Content-Type": 'text/xml; charset="utf-8"',
            "SOAPAction": f'"urn:schemas-upnp-org:service:AVTransport:1#{action}"'})
        answer = urllib.request.urlopen(request, timeout=10).read().decode()
        return {name: html.unescape(text) for name, text in re.findall(r"<(\w+)>([^<]*)</\1>", answer)}

    def state(self):
        try:
            seen = {**self.ask("GetTransportInfo"), **self.ask("GetPositionInfo")}
            return f"{seen.get('CurrentTransportState', '?')} at {seen.get('RelTime', '?')}"
        except Exception as error:  # a renderer that does not answer is reported, not fatal
            return f"no answer ({error})"


class Driver:
    def __init__(self, program):
        self.p = program

    def named(self, predicate, role=None, showing=True):
        for node in self.p.all(role=role, showing=showing):
            if node.name and predicate(node.name):
                return node
        return None

    def tap(self, node):
        last = [None]

        def still():
            rect = self.p.rect(node)
            steady = rect == last[0]
            last[0] = rect
            return steady
        wait_for("the control to stop moving", still, 10, step=0.15)
        self.p.click(node)

    def open_folder(self, name, keys):
        """Opens a folder by its shortcut and waits until a tile of it shows."""
        self.p.focus()
        self.p.press(keys)
        wait_for(f"the folder {name}", lambda: self.p.first(name="Recent files") is None, timeout=30)

    def open_file(self, name):
        """Opens a file of the shown folder as a screen reader would, then waits for the viewer."""
        tile = wait_for(f"the tile {name}", lambda: self.named(lambda n: n in (name, "Open " + name), "push button"),
                        timeout=30)
        tile.queryAction().doAction(0)
        wait_for("the viewer", lambda: self.p.first(name="Close  Esc", role="push button", showing=False), timeout=60)

    def close_viewer(self):
        self.p.press("Escape")
        wait_for("the viewer closed", lambda: self.p.first(name="Close  Esc", role="push button", showing=False)
                 is None, timeout=30)

    def button(self, name, timeout=30):
        return wait_for(f"the button {name!r}", lambda: self.p.first(name=name, role="push button", showing=False),
                        timeout)

    def start_cast(self):
        self.open_folder("Downloads", "ctrl+alt+l")
        self.open_file("cast.webm")
        self.button("Pause video", 60)
        self.button("Cast").queryAction().doAction(0)
        wait_for("the cast sheet", lambda: self.named(lambda n: n == "TVs and speakers", "heading"), timeout=30)
        self.tap(wait_for("the renderer in the sheet", lambda: self.named(lambda n: n == RENDERER_NAME, "push button"),
                          timeout=60))
        wait_for("the cast shown over the player",
                 lambda: self.named(lambda n: n == f"Playing on {RENDERER_NAME}", showing=False), timeout=60)
        self.close_viewer()

    def start_loop(self):
        self.open_file("loop.mp4")
        self.button("Pause video", 60)
        loop = self.button("Loop video")
        loop.queryAction().doAction(0)
        time.sleep(1)
        # Closing the viewer while it plays hands the video on to the floating player.
        self.close_viewer()

    def video_playing(self):
        """The floating player is there and offers to pause: its video plays."""
        floating = self.named(lambda n: n.startswith("Video playing in a small window"), showing=False)
        return floating is not None and self.p.first(name="Pause", role="push button", showing=False) is not None


def main():
    binary, work, minutes, control = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    heaptrack = len(sys.argv) > 5 and sys.argv[5] == "heaptrack"
    program = SoakProgram(binary, os.path.join(work, "heaptrack.parvolan") if heaptrack else None)
    videos = os.path.join(program.home, "Downloads")
    pile = os.path.join(program.home, "Documents")
    os.makedirs(videos)
    os.makedirs(pile)
    log("making the files")
    make_videos(videos, int(minutes * 60) + 600)
    names = make_pile(pile)
    renderer = Renderer(control)
    samples = []
    done = threading.Event()
    with Display():
        program.start()
        log(f"program {program.pid} started")
        driver = Driver(program)
        driver.start_cast()
        log(f"cast started; renderer {renderer.state()}")
        driver.start_loop()
        log(f"video looping in the floating player: {driver.video_playing()}")
        driver.open_folder("Documents", "ctrl+shift+o")

        def sample():
            begun = time.monotonic()
            minute = 0
            while not done.wait(max(0.0, begun + (minute + 1) * 60 - time.monotonic())):
                minute += 1
                try:
                    values = memory(program.pid)
                except OSError:
                    log("the program is gone")
                    return
                samples.append(values)
                log(f"minute {minute}: resident {values['rss']:.0f} MiB, pss {values['pss']:.0f} MiB, anonymous"
                    f" {values['anonymous']:.0f} MiB; renderer {renderer.state()}")
        sampler = threading.Thread(target=sample, daemon=True)
        # The first minute's sample comes a minute after the load started.
        sampler.start()
        end = time.monotonic() + minutes * 60
        passes = opened = 0
        try:
            while time.monotonic() < end:
                # Each pass opens the folder's first file, steps to the last and closes the viewer,
                # so pages are made and dropped as a person makes them.
                driver.open_file(names[0])
                opened += 1
                for _ in names[1:]:
                    if time.monotonic() >= end:
                        break
                    time.sleep(STEP_SECONDS)
                    program.press("Right")
                    opened += 1
                time.sleep(STEP_SECONDS)
                driver.close_viewer()
                passes += 1
                if passes % 5 == 0:
                    log(f"pass {passes}, {opened} files opened; video playing: {driver.video_playing()}")
                if program.process.poll() is not None:
                    raise AssertionError(f"the program ended with {program.process.returncode}")
        finally:
            # Let the sampler take the last whole minute.
            time.sleep(max(0.0, min(5.0, end - time.monotonic())))
            done.set()
            sampler.join(timeout=5)
            log(f"{passes} passes, {opened} files opened; renderer {renderer.state()}")
            final = memory(program.pid) if program.process.poll() is None else None
            program.stop()
            remove_home(program)
    if final:
        samples.append(final)
    if len(samples) < 2:
        print("bench: soak: too short a run for a ratio (at least two minutes)")
        return
    first, last = samples[0], samples[-1]
    peak = max(value["rss"] for value in samples)
    print(f"bench: soak resident memory over {minutes:g} min: ours end {last['rss']:.0f} MiB, after the first"
          f" minute {first['rss']:.0f} MiB, ratio {last['rss'] / first['rss']:.2f} (goal at most 1.2; peak"
          f" {peak:.0f} MiB)")
    print(f"bench: soak proportional memory over {minutes:g} min: ours end {last['pss']:.0f} MiB, after the first"
          f" minute {first['pss']:.0f} MiB, ratio {last['pss'] / first['pss']:.2f}")
    print(f"bench: soak anonymous memory over {minutes:g} min: ours end {last['anonymous']:.0f} MiB, after the first"
          f" minute {first['anonymous']:.0f} MiB, ratio {last['anonymous'] / first['anonymous']:.2f}")


if __name__ == "__main__":
    main()
