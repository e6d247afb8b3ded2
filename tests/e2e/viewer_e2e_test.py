"""The file viewer of the real program, started as a user starts it on a private Xvfb screen: a folder
of every kind of file the viewer shows is opened from its files page, each file shows in its page,
the arrow keys move through the folder and Escape goes back. What the window shows is read through
its accessibility tree."""

import os
import struct
import subprocess
import sys
import tarfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from desktop_driver import Display, Program, remove_home, wait_for  # noqa: E402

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


def pdf(pages):
    """A PDF of `pages` pages, each with its number in Helvetica."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for number in range(1, pages + 1):
        text = f"BT /F1 24 Tf 72 720 Td (Page {number}) Tj ET".encode()
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
        content = len(objects)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                       b" /Resources << /Font << /F1 3 0 R >> >> >>" % content)
        kids.append(len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), pages)
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for index, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (index, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


class ViewerTest(unittest.TestCase):
    def setUp(self):
        self.program = Program(BINARY)
        folder = os.path.join(self.program.home, "Documents")
        os.makedirs(folder)
        self.names = ["a.png", "b.gif", "c.jpg", "d.pdf", "e.txt", "f.zip", "g.tar.gz", "h.html"]
        paths = {name: os.path.join(folder, name) for name in self.names}
        with open(paths["a.png"], "wb") as file:
            file.write(png(64, 48))
        with open(paths["b.gif"], "wb") as file:
            file.write(animated_gif())
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=3840x2160",
                        "-frames:v", "1", "-y", paths["c.jpg"]], check=True)
        with open(paths["d.pdf"], "wb") as file:
            file.write(pdf(300))
        with open(paths["e.txt"], "wb") as file:
            file.write("Grüße aus 日本\r\nline two".encode("utf-16"))
        with zipfile.ZipFile(paths["f.zip"], "w") as archive:
            archive.writestr("docs/", "")
            archive.writestr("docs/inside.txt", "hello")
        with tarfile.open(paths["g.tar.gz"], "w:gz") as archive:
            source = os.path.join(self.program.home, "one.txt")
            with open(source, "w") as file:
                file.write("1")
            archive.add(source, arcname="packed-one.txt")
        with open(paths["h.html"], "w") as file:
            file.write("<html><body><script>document.write('ran')</script><p>Hello page</p></body></html>")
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

    def no_error(self):
        errors = [node.name for node in self.program.all() if node.name.startswith("Can't preview this")]
        self.assertEqual(errors, [])

    def test_every_kind_opens_in_its_page_and_the_keys_move_through_the_folder(self):
        p = self.program
        p.click(p.find("Documents", "push button"))
        wait_for("the folder's first file", lambda: p.first(name="a.png", role="push button"))
        p.click(p.find("a.png", "push button"))
        p.press("ctrl+o")  # Return renames; Ctrl+O opens
        p.find("Close  Esc", "push button")
        p.find("File 1 of 8", "push button")
        self.label("a.png")
        self.no_error()

        p.press("Right")
        self.label("b.gif")
        self.no_error()
        p.press("Right")
        self.label("c.jpg")
        self.no_error()
        p.press("Right")
        self.label("d.pdf")
        p.find("Page 1 of 300", "push button", timeout=20)
        p.press("Right")
        self.label("e.txt")
        self.label("PARVOLAN  /  YOUR DOCUMENT")
        p.press("Right")
        self.label("f.zip")
        self.label("docs/inside.txt")
        p.press("Right")
        self.label("g.tar.gz")
        self.label("packed-one.txt")
        p.press("Right")
        self.label("h.html")
        self.label("PARVOLAN  /  SOURCE")
        p.find("Preview", "push button")
        p.press("Left")
        self.label("g.tar.gz")

        p.press("Escape")
        wait_for("the viewer closed", lambda: p.first(name="Close  Esc", role="push button") is None)
        self.assertEqual(p.stop(), 0)


if __name__ == "__main__":
    with Display():
        unittest.main(verbosity=2)
