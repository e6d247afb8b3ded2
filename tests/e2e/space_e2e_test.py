"""The disk space pages of the real program over a home folder with an installer and copies:
"Free up space" opens from the sidebar, finds them, a review deletes the installer for good and
the figures follow, and a copy that cannot go is told and stays ticked. Driven by X11 pointer
events, read through the accessibility tree."""

import os
import shutil
import sys
import time
import unittest

import pyatspi

sys.path.insert(0, os.path.dirname(__file__))
from desktop_driver import Display, Program, remove_home, wait_for  # noqa: E402

BINARY = os.environ["PARVOLAN_BINARY"]
# Sizes are shown in decimal units: 1 MB is a million bytes.
MB = 1000 * 1000


def write(path, data, days_old=0):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    when = time.time() - days_old * 86400
    os.utime(path, (when, when))


class SpaceTest(unittest.TestCase):
    def setUp(self):
        self.program = Program(BINARY)
        home = self.program.home
        self.installer = os.path.join(home, "Downloads", "setup.deb")
        write(self.installer, os.urandom(2 * MB), days_old=30)
        report = os.urandom(3 * MB)
        write(os.path.join(home, "Documents", "report.bin"), report, days_old=2)
        write(os.path.join(home, "Documents", "report copy.bin"), report, days_old=1)
        # A second pair of copies in a folder that is later swapped for a link out of the home.
        clip = os.urandom(2 * MB)
        write(os.path.join(home, "Old", "a", "clip.bin"), clip, days_old=2)
        write(os.path.join(home, "Old", "b", "clip.bin"), clip, days_old=1)
        self.outside = home + "-outside"
        self.program.start()

    def tearDown(self):
        if self.program.process and self.program.process.poll() is None:
            self.program.stop()
        shutil.rmtree(self.outside, ignore_errors=True)
        if os.environ.get("PARVOLAN_KEEP_HOME"):
            print(f"home kept: {self.program.home}")
        else:
            remove_home(self.program)

    def named(self, predicate, role=None):
        return [node for node in self.program.all(role=role) if node.name and predicate(node.name)]

    def caption(self):
        found = self.named(lambda name: name.startswith("Up to ") and name.endswith(" can go"))
        return found[0].name if found else None

    def toast(self, predicate):
        # The program logs every toast it shows: a loaded machine may draw one and take it away
        # between two reads of the window's tree, never between two reads of the log.
        def told():
            with open(self.program.log_path, encoding="utf-8", errors="replace") as log:
                return [line.split("[Toast] ", 1)[1].rstrip("\n") for line in log if "[Toast] " in line]
        return wait_for("a toast", lambda: [text for text in told() if predicate(text)], timeout=20)

    def window_shows(self):
        return sorted({f"{node.getRoleName()}:{node.name}" for node in self.program.all(role=None) if node.name})

    def test_a_review_deletes_for_good_and_tells_what_stayed(self):
        p = self.program
        chip = wait_for("the free space", lambda: self.named(lambda name: name.endswith(" free"), "push button"))
        p.click(chip[0])
        p.find("Free up space", "heading")
        try:
            first = wait_for("the scan's figures", self.caption, timeout=60)
            p.find("Installers", "push button")
            p.find("Duplicate files", "push button")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; the window shows {self.window_shows()}") from None

        # The installer's review: ticked since it is old; deleting asks, then it is gone for good.
        p.click(p.find("Installers", "push button"))
        row = p.find("setup.deb", "check box")
        self.assertTrue(row.getState().contains(pyatspi.STATE_CHECKED))
        p.click(p.find("Delete 1 · 2.0 MB", "push button"))
        p.click(p.find("Delete", "push button"))
        wait_for("the installer to go", lambda: not os.path.exists(self.installer))
        self.toast(lambda name: name == "2.0 MB freed")
        self.assertFalse(os.path.exists(os.path.join(p.home, ".local", "share", "Trash", "files", "setup.deb")))
        # Nothing of the kind is left: the review closes, its card goes and the figure shrinks.
        wait_for("the list again", lambda: p.first(name="Duplicate files", role="push button"))
        wait_for("the installers' card to go", lambda: not p.first(name="Installers", role="push button"))
        wait_for("a smaller figure", lambda: self.caption() not in (None, first))

        # One pair of copies now lies behind a link out of the home: that copy stays, and says so.
        os.makedirs(self.outside)
        shutil.move(os.path.join(p.home, "Old"), os.path.join(self.outside, "Old"))
        os.symlink(os.path.join(self.outside, "Old"), os.path.join(p.home, "Old"))
        p.click(p.find("Duplicate files", "push button"))
        p.find("2 copies · 3.0 MB each", "heading")
        # The scan ticked every copy but the one of each pair that stays.
        p.find("Clear", "push button")
        p.click(p.find("Delete 2 · 5.0 MB", "push button"))
        p.click(p.find("Delete", "push button"))
        self.toast(lambda name: name == "3.0 MB freed · 1 could not be deleted")
        self.assertFalse(os.path.exists(os.path.join(p.home, "Documents", "report copy.bin")))
        self.assertTrue(os.path.exists(os.path.join(p.home, "Documents", "report.bin")))
        self.assertTrue(os.path.exists(os.path.join(self.outside, "Old", "b", "clip.bin")))
        # The copy that stayed is still listed and ticked; the review stays open.
        stayed = p.find("clip.bin", "check box")
        self.assertTrue(stayed.getState().contains(pyatspi.STATE_CHECKED))
        p.find("Delete 1 · 2.0 MB", "push button")


if __name__ == "__main__":
    with Display():
        unittest.main(verbosity=2)
