"""Pictures of every page and sheet of the real program, light and dark, 1440 and 700 wide, for a
person to look at (the README shows two). Not a test: it asserts nothing about the pictures.
usage (through scripts/screenshots): screenshots.py OUTPUT_FOLDER"""

import json
import os
import sys
import time

from PIL import ImageGrab

sys.path.insert(0, os.path.dirname(__file__))
from desktop_driver import Display, Program, remove_home, wait_for, xdotool  # noqa: E402

BINARY = os.environ["PARVOLAN_BINARY"]
PAGES = [("my-files", "ctrl+1"), ("recents", "ctrl+2"), ("favorites", "ctrl+3"), ("connect", "ctrl+4"),
         ("transfers", "ctrl+5"), ("folder", "ctrl+shift+o")]
# Sheets: the page they open from, the control that opens them.
SHEETS = [("settings", "ctrl+1", "Settings"), ("paste-link", "ctrl+4", "Paste a link"),
          ("send-files", "ctrl+4", "Send files"), ("menu", "ctrl+1", "Menu")]


def shoot(program, path, width, settle=1.2):
    time.sleep(settle)  # page and sheet motion settle
    ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).crop((0, 0, width, 900)).save(path)
    print(path, flush=True)


def tour(output, theme, width):
    program = Program(BINARY)
    for name in ("Documents", "Downloads", "Music"):
        os.makedirs(os.path.join(program.home, name), exist_ok=True)
    os.makedirs(os.path.dirname(program.settings_path))
    history = [{"id": "job-1", "name": "holiday-report.pdf", "device": "Kitchen laptop", "direction": "sent",
                "started": int(time.time() * 1000) - 60_000, "bytes": 52_000, "total": 52_000, "state": "done"}]
    with open(program.settings_path, "w") as file:
        json.dump({"version": 1, "values": {"velk_appearance": {"string": theme},
                                            "parvolan.transfers.history": {"string": json.dumps(history)}}}, file)
    program.start()
    try:
        xdotool("windowmove", "--sync", program.window, 0, 0)
        xdotool("windowsize", "--sync", program.window, width, 900)
        time.sleep(1)
        program.focus()
        for name, key in PAGES:
            program.press(key)
            shoot(program, os.path.join(output, f"{theme}-{width}-{name}.png"), width)
        for name, page, control in SHEETS:
            program.press(page)
            time.sleep(0.5)
            node = wait_for(control, lambda: program.first(name=control, role="push button"))
            program.click(node)
            # Sheets are made when first asked for; on a busy machine that takes a while.
            shoot(program, os.path.join(output, f"{theme}-{width}-{name}.png"), width, settle=3)
            program.press("Escape")
            time.sleep(1.5)
    finally:
        program.stop()
        remove_home(program)


def main():
    output = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "screenshots")
    os.makedirs(output, exist_ok=True)
    with Display(1440, 900):
        for theme in ("light", "dark"):
            for width in (1440, 700):
                tour(output, theme, width)


if __name__ == "__main__":
    main()
