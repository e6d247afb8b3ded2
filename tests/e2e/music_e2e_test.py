"""Music in the real program: a folder of three tagged songs opened from the file page plays in
order with the mini player, the full player shows the playing song's tags, and the track
information sheet opens from it. Driven by X11 pointer events, read through the accessibility tree."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop_driver import Display, Program, remove_home, wait_for  # noqa: E402
from private_pipewire import PrivatePipeWire  # noqa: E402

BINARY = os.environ["PARVOLAN_BINARY"]
SONGS = [("01-opening.mp3", "Opening Song", 440), ("02-middle.mp3", "Middle Song", 550), ("03-closing.mp3", "Closing Song", 660)]


def make_song(path, title, frequency):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:duration=10", "-metadata", f"title={title}",
                    "-metadata", "artist=The Testers", "-metadata", "album=Demo Tape", path], check=True)


class MusicTest(unittest.TestCase):
    def setUp(self):
        self.program = Program(BINARY)
        music = os.path.join(self.program.home, "Music")
        os.makedirs(music)
        for name, title, frequency in SONGS:
            make_song(os.path.join(music, name), title, frequency)
        # The songs play for real on a sound server of the test's own: without one every song
        # fails at once and the player runs through the folder faster than the window shows it.
        self.sound = PrivatePipeWire(pulse=True).__enter__()
        self.sound_variables = {"PIPEWIRE_RUNTIME_DIR": self.sound.runtime,
                                "PULSE_SERVER": "unix:" + os.path.join(self.sound.runtime, "pulse", "native")}
        os.environ.update(self.sound_variables)
        self.program.start()

    def tearDown(self):
        if self.program.process and self.program.process.poll() is None:
            self.program.stop()
        for name in self.sound_variables:
            os.environ.pop(name, None)
        self.sound.__exit__(None, None, None)
        if os.environ.get("PARVOLAN_KEEP_HOME"):
            print(f"home kept: {self.program.home}")
        else:
            remove_home(self.program)

    def mini_player(self):
        return [node for node in self.program.all(role=None) if node.name.startswith("Mini player, ")]

    def test_a_folder_plays_in_order_with_the_mini_and_full_player(self):
        p = self.program
        p.click(p.find("Music", "push button"))
        wait_for("the Music folder", lambda: p.title() == "Music")
        # Opened as a double click or Enter opens it: the tile's press action.
        p.find(SONGS[0][0], "push button").queryAction().doAction(0)

        # Each song's title shows in the mini player in turn, from its tags.
        seen = []

        def note():
            for node in self.mini_player():
                title = node.name[len("Mini player, "):]
                if not seen or seen[-1] != title:
                    seen.append(title)
            return seen and seen[-1] == SONGS[-1][1]

        try:
            wait_for("the three songs in order", note, timeout=70, step=0.05)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; the mini player showed {seen}; see {p.log_path}") from None
        tagged = [title for title in seen if title in [song[1] for song in SONGS]]
        self.assertEqual(tagged, [song[1] for song in SONGS], seen)

        # The full player grows from the mini player and shows the song that is on.
        p.click(self.mini_player()[0])
        wait_for("the full player", lambda: p.first(name="Music player, Closing Song"))
        p.find("Minimize player", "push button")

        # The song can be sent elsewhere: the cast sheet opens for it, and a tap outside closes it.
        cast = p.find("Cast", "push button")
        p.click(cast)
        try:
            wait_for("the cast sheet", lambda: p.first(name="TVs and speakers", role="heading"))
        except AssertionError as failure:
            names = sorted({f"{node.getRoleName()}:{node.name}" for node in p.all(role=None) if node.name})
            raise AssertionError(f"{failure}; the window shows {names}; {open(p.log_path).read()[-3000:]}") from None
        p.find("Parvolan devices", "heading")
        p.click(cast)
        wait_for("the cast sheet to close", lambda: not p.first(name="TVs and speakers", role="heading"))

        p.click(p.find("Track info", "push button"))

        # The information sheet reads the file's tags.
        try:
            # The sheet scrolls: what lies below its fold is there without being on screen.
            wait_for("the tag list", lambda: p.first(name="All tags  ·  4", role="heading", showing=False), timeout=15)
        except AssertionError as failure:
            names = sorted({f"{node.getRoleName()}:{node.name}" for node in p.all(role=None, showing=False) if node.name})
            raise AssertionError(f"{failure}; the window shows {names}") from None
        for section in ("Track", "Sound", "File"):
            self.assertIsNotNone(p.first(name=section, role="heading", showing=False), section)
        log = open(p.log_path).read()
        self.assertNotIn("could not be played", log)


class XServerGoneTest(unittest.TestCase):
    """The session's X server going away (the session ended under the program) ends it at once
    with an error status, not with a crash while its threads still run."""

    def test_the_program_ends_when_its_x_server_goes_away(self):
        shared = os.environ["DISPLAY"]
        program = Program(BINARY)
        try:
            with Display() as display:
                program.start()
                display.process.kill()
                display.process.wait()
                status = program.process.wait(timeout=20)
        finally:
            os.environ["DISPLAY"] = shared
            program.log.close()
        log = open(program.log_path).read()
        remove_home(program)
        self.assertEqual(status, 1, log[-2000:])
        self.assertNotIn("corrupted", log)


if __name__ == "__main__":
    with Display():
        unittest.main(verbosity=2)
