"""Videos in the real program, started as a user starts it on a private Xvfb screen with no sound
device: a silent MP4 opened from its folder plays in the cinema player, its keys pause and skip, it goes
to the floating window when the viewer closes while it plays and grows back into the viewer still
playing; a video left at 3:10 opens there again, after a restart too. What the window shows is
read through its accessibility tree."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop_driver import Display, Program, remove_home, wait_for  # noqa: E402

BINARY = os.environ["PARVOLAN_BINARY"]
NAME = "trip.mp4"


class VideoTest(unittest.TestCase):
    def setUp(self):
        self.program = Program(BINARY)
        folder = os.path.join(self.program.home, "Documents")
        os.makedirs(folder)
        # Four minutes of a small silent picture: long enough to stop at 3:10 and keep it. (Qt's
        # player does not advance a video with sound where no sound device exists.)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=5:duration=240",
                        "-c:v", "mpeg4", "-q:v", "12", "-y", os.path.join(folder, NAME)], check=True)
        self.program.start()

    def tearDown(self):
        if self.program.process and self.program.process.poll() is None:
            self.program.stop()
        remove_home(self.program)

    def open_video(self):
        p = self.program
        p.click(p.find("Documents", "push button"))
        p.click(wait_for("the video in its folder", lambda: p.first(name=NAME, role="push button")))
        p.press("Return")
        p.find("Close  Esc", "push button")

    def button(self, name, timeout=15):
        return wait_for(f"the button {name!r}", lambda: self.program.first(name=name, role="push button"), timeout)

    def position(self):
        """The player's position as the time row shows it, in seconds."""
        times = [node.name for node in self.program.all(role="label") if re.fullmatch(r"\d+:\d\d", node.name)]
        self.assertTrue(times, "no time shows")
        minutes, seconds = times[0].split(":")
        return int(minutes) * 60 + int(seconds)

    def close_viewer(self):
        p = self.program
        p.press("Escape")
        wait_for("the viewer closed", lambda: p.first(name="Close  Esc", role="push button") is None)

    def test_a_video_plays_with_its_keys_floats_and_comes_back_and_resumes_after_a_restart(self):
        p = self.program
        self.open_video()
        # It plays: the transport offers to pause it.
        self.button("Pause video")
        # K pauses (and shows the controls); L skips 10 s at a time.
        p.press("k")
        self.button("Play video")
        start = self.position()
        for _ in range(19):
            p.press("l")
        wait_for("19 skips forward", lambda: self.position() >= start + 190, timeout=15)
        stopped = self.position()
        self.assertLess(stopped, start + 192)

        # Paused, the viewer closes without a floating window; the place is kept.
        self.close_viewer()
        self.assertIsNone(p.first(name="Close video", role="push button"))
        self.open_video()
        note = wait_for("the resume note", lambda: p.first(name=f"Started at {stopped // 60}:{stopped % 60:02d}",
                                                            role="label"))
        self.assertIsNotNone(note)
        self.button("Start over")

        # Playing, it goes to the floating window and keeps playing there.
        p.press("k")
        self.button("Pause video")
        self.close_viewer()
        pip = self.button("Video playing in a small window. Open it")
        self.button("Close video")
        self.button("Pause")
        time.sleep(1.5)
        # A tap grows it back into the viewer: the same playback, still playing, with no resume note.
        p.click(pip)
        p.find("Close  Esc", "push button")
        p.press("k")
        self.button("Play video")
        self.assertGreater(self.position(), stopped)
        self.assertIsNone(p.first(name=f"Started at {stopped // 60}:{stopped % 60:02d}", role="label"))
        kept = self.position()
        self.close_viewer()

        # After a restart the video opens where it was left.
        self.assertEqual(p.stop(), 0)
        p.start()
        self.open_video()
        wait_for("the resume note after a restart",
                 lambda: p.first(name=f"Started at {kept // 60}:{kept % 60:02d}", role="label"))
        self.close_viewer()
        self.assertEqual(p.stop(), 0)


if __name__ == "__main__":
    with Display():
        unittest.main(verbosity=2)
