"""The desktop shell of the real program, started as a user starts it and driven by X11 pointer and
key events on a private Xvfb screen; what the window shows is read through its accessibility tree
and the X11 window title, and what it keeps through its settings file after a restart."""

import json
import os
import re
import sys
import time
import unittest

import pyatspi

sys.path.insert(0, os.path.dirname(__file__))
from desktop_driver import Display, Program, remove_home, wait_for, xdotool  # noqa: E402
import fixture_files  # noqa: E402

BINARY = os.environ["PARVOLAN_BINARY"]
with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as _project:
    VERSION = re.search(r"project\(Parvolan VERSION ([0-9.]+)", _project.read()).group(1)
MAX_TABS = 20
ICON_TABLE = os.path.join(os.path.dirname(__file__), "..", "..", "app", "presentation", "theme", "VelkIcons.qml")


def shipped_icons():
    """The characters of the icon font the program ships, from its QML table."""
    with open(ICON_TABLE) as table:
        return {chr(int(code, 16)) for code in re.findall(r'readonly property string \w+: "\\u([0-9A-F]{4})"', table.read())}


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.program = Program(BINARY)
        # Folders the sidebar lists as places, and one finished transfer: a user's home has them.
        for name in ("Documents", "Downloads", "Music", "Videos"):
            os.makedirs(os.path.join(self.program.home, name), exist_ok=True)
        os.makedirs(os.path.dirname(self.program.settings_path))
        history = [{"id": "job-1", "name": "holiday-report.pdf", "device": "Kitchen laptop", "direction": "sent",
                    "started": int(time.time() * 1000) - 60_000, "bytes": 52_000, "total": 52_000, "state": "done"}]
        with open(self.program.settings_path, "w") as file:
            json.dump({"version": 1, "values": {"parvolan.transfers.history": {"string": json.dumps(history)}}}, file)
        self.program.start()

    def tearDown(self):
        if self.program.process and self.program.process.poll() is None:
            self.program.stop()
        remove_home(self.program)

    def title_becomes(self, expected):
        try:
            wait_for(f"window title {expected!r}", lambda: self.program.title() == expected, timeout=5)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; the title is {self.program.title()!r}") from None

    def tab_names(self):
        # The chips' row is found once; reading only its children keeps each look cheap.
        if getattr(self, "_chips", None) is None:
            self._chips = self.program.first(role="page tab", showing=False).parent
        return [node.name for node in self.program.children(self._chips, role="page tab")]

    def saved_values(self):
        with open(self.program.settings_path) as file:
            return json.load(file)["values"]

    def test_the_frame_shows_its_parts(self):
        p = self.program
        for name in ("Close", "Minimize", "Zoom", "Back  Ctrl+[", "Forward  Ctrl+]", "New Tab  Ctrl+T", "Settings",
                     "Recents", "Documents", "Received", "Connect a device", "Transfers"):
            p.find(name, "push button")
        p.find("Sidebar width", "slider")
        p.find("Search or ask", "text")
        # The free space the host measured on the storage root.
        wait_for("the free space", lambda: [node for node in p.all(role="push button") if node.name.endswith(" free")])
        self.assertEqual(p.title(), "My files")
        # The desktop's own user folders: Videos, and none that is not there (no Pictures, no Movies).
        p.find("Videos", "push button")
        for missing in ("Movies", "Pictures", "Desktop"):
            self.assertIsNone(p.first(name=missing, role="push button"), missing)

        # Each sidebar row but the painted folders draws a glyph of the shipped icon font, never a
        # symbol of the system's.
        icons = shipped_icons()
        self.assertGreater(len(icons), 50)
        for name in ("This computer", "Recents", "All favorites", "Photos collection", "Code collection",
                     "Connect a device", "Transfers"):
            row = p.find(name, "push button")
            glyphs = [node.name for node in p.all(row, role="image", showing=False)]
            self.assertEqual(len(glyphs), 1, f"{name}: {glyphs}")
            self.assertIn(glyphs[0], icons, f"{name}: U+{ord(glyphs[0][:1] or ' '):04X}")

    def test_the_pages_show_real_data_and_a_narrow_window_has_the_dock(self):
        p = self.program
        p.click(p.find("Transfers", "push button"))
        self.title_becomes("Transfers")
        wait_for("the transfer from the history",
                 lambda: any("holiday-report.pdf" in node.name for node in p.all(showing=False)))
        p.click(p.find("Connect a device", "push button"))
        self.title_becomes("Connect")

        xdotool("windowsize", "--sync", p.window, 680, 640)
        wait_for("the sidebar gone", lambda: p.first(name="Sidebar width", role="slider") is None)
        dock = wait_for("the dock", lambda: [node for node in p.all(name="My files") if node.getRoleName() != "frame"])
        # A secondary click on a slot offers to open its page.
        p.click(p.first(name="Recents", role="push button"), button=3)
        p.click(p.find("Open", "push button"))
        self.title_becomes("Recents")
        p.click(dock[-1])
        self.title_becomes("My files")

    def test_tabs_open_close_and_stop_at_the_limit(self):
        p = self.program
        p.press("ctrl+t")
        wait_for("a second tab", lambda: len(self.tab_names()) == 2)
        new_tab = p.find("New Tab  Ctrl+T", "push button")
        while len(self.tab_names()) < MAX_TABS:
            before = len(self.tab_names())
            if before % 2:
                p.press("ctrl+t")
            else:
                p.click(new_tab)
            wait_for(f"tab {before + 1}", lambda: len(self.tab_names()) == before + 1)
        p.press("ctrl+t")
        p.click(new_tab)
        time.sleep(0.5)
        self.assertEqual(len(self.tab_names()), MAX_TABS)

        p.press("ctrl+w")
        wait_for("a closed tab", lambda: len(self.tab_names()) == MAX_TABS - 1)
        p.click(p.all(role="page tab")[0], button=2)
        wait_for("a tab closed by the middle button", lambda: len(self.tab_names()) == MAX_TABS - 2)
        # Each close button names its tab ("Close My files"): one name per control.
        close = [node for node in p.all(role="push button", showing=False)
                 if node.name.startswith("Close ") and p.shown(node)]
        self.assertTrue(close, "the selected tab shows its close button")
        p.click(close[0])
        wait_for("a tab closed by its button", lambda: len(self.tab_names()) == MAX_TABS - 3)

    def test_tabs_reorder_by_dragging(self):
        p = self.program
        p.click(p.find("Recents", "push button"))
        self.title_becomes("Recents")
        p.press("ctrl+t")
        wait_for("two tabs", lambda: len(self.tab_names()) == 2)
        p.click(p.find("Music", "push button"))
        wait_for("the second tab in Music", lambda: self.tab_names() == ["Recents", "Music"])
        # The chips only: a files page has page tabs of its own (its collections).
        first, second = p.children(self._chips, role="page tab")
        start = p.centre(first)
        x, y, width, _ = p.rect(second)
        p.drag(start, (x + width - 4, y + 4))
        wait_for("the dragged tab after the other", lambda: self.tab_names() == ["Music", "Recents"])

    def test_back_and_forward_follow_a_tabs_history_and_the_title(self):
        p = self.program
        p.click(p.find("Documents", "push button"))
        self.title_becomes("Documents")
        p.press("ctrl+bracketleft")
        self.title_becomes("My files")
        p.press("ctrl+bracketright")
        self.title_becomes("Documents")
        p.click(p.find("Back  Ctrl+[", "push button"))
        self.title_becomes("My files")
        p.click(p.find("Forward  Ctrl+]", "push button"))
        self.title_becomes("Documents")
        # A new tab starts where this one is, with a history of its own: nothing to go forward to.
        p.press("ctrl+t")
        wait_for("a second tab", lambda: len(self.tab_names()) == 2)
        p.press("ctrl+bracketright")
        time.sleep(0.3)
        self.assertEqual(p.title(), "Documents")
        p.press("ctrl+bracketleft")
        self.title_becomes("My files")
        p.click(p.all(role="page tab")[0])
        self.title_becomes("Documents")

    def test_the_sidebar_width_is_found_again_after_a_restart(self):
        p = self.program
        handle = p.find("Sidebar width", "slider")
        x, y, width, height = p.rect(handle)
        start = (x + width // 2, y + height // 2)
        p.drag(start, (start[0] + 60, start[1]))
        wait_for("the wider sidebar", lambda: p.rect(p.find("Sidebar width", "slider"))[0] >= x + 50)
        moved_to = p.rect(p.find("Sidebar width", "slider"))[0]
        self.assertEqual(p.stop(), 0)

        self.assertTrue(any("sidebar" in key.lower() for key in self.saved_values()), self.saved_values().keys())
        p.start()
        wait_for("the sidebar at its saved width",
                 lambda: p.rect(p.find("Sidebar width", "slider"))[0] == moved_to)

    def test_settings_change_the_appearance_and_it_is_kept(self):
        p = self.program
        p.click(p.find("Settings", "push button"))
        p.click(p.find("Dark", "push button"))
        wait_for("the dark appearance saved", lambda: "dark" in json.dumps(self.saved_values()), timeout=5)
        self.assertEqual(p.stop(), 0)
        p.start()
        p.click(p.find("Settings", "push button"))
        dark = p.find("Dark", "push button")
        self.assertTrue(dark.getState().contains(pyatspi.STATE_CHECKED))

    def test_a_folder_shows_its_files_keys_step_through_them_and_the_view_is_kept(self):
        p = self.program
        documents = os.path.join(p.home, "Documents")
        names = ["alpha.txt", "beta.txt", "gamma.txt"]
        # Newest first: alpha, beta, gamma.
        for age, name in enumerate(names):
            path = os.path.join(documents, name)
            with open(path, "w") as file:
                file.write(name)
            os.utime(path, (1_700_000_000 - age * 60, 1_700_000_000 - age * 60))
        os.makedirs(os.path.join(documents, "Letters"))

        def tile(name):
            return p.find(name, "push button")

        def selected():
            return sorted(node.name for node in p.all(role="push button")
                          if node.name in names + ["Letters"] and node.getState().contains(pyatspi.STATE_SELECTED))

        def wide(name):
            _, _, width, height = p.rect(tile(name))
            return width > 3 * height

        p.click(p.find("Documents", "push button"))
        self.title_becomes("Documents")
        for name in names + ["Letters"]:
            tile(name)
        self.assertFalse(wide("alpha.txt"), "a grid of tiles")

        p.click(tile("alpha.txt"))
        wait_for("alpha selected", lambda: selected() == ["alpha.txt"])
        p.press("Right")
        wait_for("beta selected", lambda: selected() == ["beta.txt"])
        p.press("shift+Right")
        wait_for("beta and gamma selected", lambda: selected() == ["beta.txt", "gamma.txt"])
        p.press("Up")
        wait_for("the folder above selected", lambda: selected() == ["Letters"])
        p.press("Escape")
        wait_for("nothing selected", lambda: selected() == [])
        p.press("g")
        wait_for("gamma picked by typing", lambda: selected() == ["gamma.txt"])

        p.click(p.find("Menu", "push button"))
        p.click(self.menu_item("", "View"))
        p.click(self.menu_item("View", "as List"))
        wait_for("rows of a list", lambda: wide("alpha.txt"))
        wait_for("the list saved", lambda: "file_view.grid" in json.dumps(self.saved_values()), timeout=5)
        self.assertEqual(p.stop(), 0)

        p.start()
        p.click(p.find("Documents", "push button"))
        self.title_becomes("Documents")
        wait_for("rows of a list after the restart", lambda: wide("alpha.txt"))

    def test_typed_words_find_files_by_what_they_hold_as_they_change(self):
        p = self.program
        drafts = os.path.join(p.home, "Documents", "drafts")
        os.makedirs(drafts)
        # The word is in none of the names: each file is found only by what it holds.
        notes = os.path.join(drafts, "notes.txt")
        with open(notes, "w") as file:
            file.write("the quarterly marzipan figures\n")
        fixture_files.docx(os.path.join(drafts, "order.docx"), "Order the marzipan for the party")
        with open(os.path.join(drafts, "tasting.pdf"), "wb") as file:
            file.write(fixture_files.pdf(["Marzipan tasting notes"]))
        fixture_files.photo(os.path.join(drafts, "sign.png"), "MARZIPAN SALE TODAY")
        # "My files" answers from the whole index; a folder's page lists only its own files.
        self.title_becomes("My files")
        p.click(p.find("Search or ask", "text"))
        # Typed before the index starts (12 seconds after launch); the last word is still being
        # typed. The block asks again as the index reads, with no typing again.
        xdotool("type", "--delay", "20", "marzipa")
        rows = ("notes.txt, Text", "order.docx, Text", "tasting.pdf, Page 1", "sign.png, Words in it")
        found = lambda: [name for name in rows if p.first(name=name, role="push button")]  # noqa: E731
        try:
            wait_for("all four found inside", lambda: len(found()) == 4, timeout=120)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; found {found()}") from None
        p.first(name="Found inside", role="heading")
        # Each row's passage holds the matched word as the file has it.
        for name, word in zip(rows, ("marzipan", "marzipan", "Marzipan", "MARZIPAN")):
            self.assertIn(word, p.first(name=name, role="push button").description.split(), name)

        # Changed on disk, it is found by its new words a few seconds later, and no longer by the old.
        with open(notes, "w") as file:
            file.write("now about the quokkaberry harvest\n")
        wait_for("the changed note gone from the old words",
                 lambda: not p.first(name="notes.txt, Text", role="push button"), timeout=30)
        p.press("ctrl+a")
        xdotool("type", "--delay", "20", "quokkaberry")
        wait_for("the note found by its new words", lambda: p.first(name="notes.txt, Text", role="push button"),
                 timeout=30)
        os.remove(notes)
        wait_for("the removed note gone", lambda: not p.first(name="notes.txt, Text", role="push button"), timeout=30)

    def test_about_shows_the_programs_version(self):
        p = self.program
        p.click(p.find("Settings", "push button"))
        wait_for(f"the version {VERSION}", lambda: p.first(name=VERSION, showing=False))
        self.assertIsNone(p.first(name="Version unavailable", showing=False))

    def menu_item(self, menu, name):
        """An item of the open menu titled `menu` ("" for the first one), once the menu has settled."""
        p = self.program
        popup = p.find(menu or "Menu", "popup menu")
        item = wait_for(f"{name!r} in the menu", lambda: p.first(root=popup, name=name))
        # The menu grows out of its button; it takes clicks once it has settled.
        time.sleep(0.6)
        return item

    def test_the_app_menu_opens_and_its_items_act(self):
        p = self.program
        p.click(p.find("Menu", "push button"))
        for name in ("About Parvolan", "File", "Edit", "Go", "Window"):
            self.menu_item("", name)
        p.click(self.menu_item("", "Go"))
        p.click(self.menu_item("Go", "Transfers"))
        self.title_becomes("Transfers")

        p.click(p.find("Menu", "push button"))
        p.click(self.menu_item("", "File"))
        p.click(self.menu_item("File", "New Tab"))
        wait_for("a second tab", lambda: len(self.tab_names()) == 2)
        # Close Window's key closes the window whatever its tabs; the program stays.
        p.press("ctrl+shift+w")
        wait_for("the window closed", lambda: p._find_window() is None)
        self.assertIsNone(p.process.poll())

    def test_a_folder_starred_in_the_sidebar_is_listed_under_favorites_and_kept(self):
        p = self.program
        documents = os.path.join(p.home, "Documents")

        def rows():
            return p.all(name="Documents", role="push button")

        p.click(p.find("Documents", "push button"), button=3)
        p.click(self.menu_item("Documents", "Add to favorites"))
        # The favourite row comes first, under the Favorites heading, above the place.
        wait_for("a favourite row for Documents", lambda: len(rows()) == 2)
        self.assertEqual(p.stop(), 0)
        self.assertEqual(self.saved_values()["parvolan.favorites"], {"strings": [documents]})

        p.start()
        wait_for("the favourite row after a restart", lambda: len(rows()) == 2)
        favourite = min(rows(), key=lambda row: p.rect(row)[1])
        p.click(favourite, button=3)
        p.click(self.menu_item("Documents", "Remove from favorites"))
        wait_for("the favourite row gone", lambda: len(rows()) == 1)
        self.assertEqual(p.stop(), 0)
        self.assertEqual(self.saved_values()["parvolan.favorites"], {"strings": []})

    def test_a_collection_names_the_tab_and_the_window(self):
        p = self.program
        p.click(p.find("Photos collection", "push button"))
        # The chip and the window title both name the collection.
        wait_for("the tab on Photos", lambda: self.tab_names() == ["Photos"])
        self.title_becomes("Photos")
        p.press("ctrl+t")
        wait_for("two tabs on Photos", lambda: self.tab_names() == ["Photos", "Photos"])
        self.title_becomes("Photos")

    def test_an_open_panel_holds_the_shell_keys_and_its_switches_tell_their_state(self):
        p = self.program
        p.click(p.find("Settings", "push button"))
        # A check box to a screen reader, which hears whether it is on.
        switch = p.find("Visible nearby", "check box")
        was_on = switch.getState().contains(pyatspi.STATE_CHECKED)

        # With one tab, Ctrl+W would close the window behind the panel.
        p.press("ctrl+t", "ctrl+w", "ctrl+5")
        time.sleep(0.5)
        self.assertIsNone(p.process.poll(), "the window closed behind the panel")
        self.assertEqual(self.tab_names(), ["My files"])
        self.assertEqual(p.title(), "My files")

        p.click(switch)
        wait_for("the switch to tell it flipped",
                 lambda: switch.getState().contains(pyatspi.STATE_CHECKED) != was_on)

        p.press("Escape")
        wait_for("the panel closed", lambda: p.first(name="Visible nearby", role="check box") is None)
        p.press("ctrl+t")
        wait_for("a second tab once the panel is gone", lambda: len(self.tab_names()) == 2)

    def test_tab_reaches_every_shell_control(self):
        p = self.program
        p.press("ctrl+t")
        wait_for("a second tab", lambda: len(self.tab_names()) == 2)
        p.click(p.find("Documents", "push button"))  # a folder: back can act, and the crumbs show
        self.title_becomes("Documents")

        wait_for("the free space", lambda: [node for node in p.all(role="push button") if node.name.endswith(" free")])
        controls = [node for role in ("push button", "page tab", "text") for node in p.all(role=role)]
        p.focus()
        walk = []
        for _ in range(len(controls) + 4):
            p.press("Tab")
            focused = [node for node in controls if node.getState().contains(pyatspi.STATE_FOCUSED)]
            walk.append((focused[0].name, focused[0].getRoleName()) if focused else None)

        reached = set(walk)
        # In order: the frame's buttons, the sidebar, the toolbar, then the tab strip.
        expected = [("Close", "push button"), ("Minimize", "push button"), ("Zoom", "push button"),
                    ("Recents", "push button"), ("Back  Ctrl+[", "push button"), ("Computer", "push button"),
                    ("Search or ask", "text"), ("New Tab  Ctrl+T", "push button"), ("Settings", "push button"),
                    ("Menu", "push button"), ("My files", "page tab"), ("Documents", "page tab")]
        self.assertEqual([control for control in expected if control not in reached], [], walk)
        firsts = [walk.index(control) for control in expected]
        self.assertEqual(firsts, sorted(firsts), walk)
        # The free-space button at the sidebar's foot is a stop too, after the sidebar's rows.
        storage = [i for i, control in enumerate(walk) if control and control[0].endswith(" free")]
        self.assertTrue(storage, walk)
        self.assertLess(walk.index(("Recents", "push button")), storage[0], walk)
        self.assertLess(storage[0], walk.index(("Back  Ctrl+[", "push button")), walk)
        # Nothing to go forward to: the dimmed button is passed over.
        self.assertNotIn(("Forward  Ctrl+]", "push button"), reached)

        # The search field's name is heard once; the Documents folder and collection differ.
        self.assertEqual(len(p.all(name="Search or ask", role="text")), 1)
        p.find("Documents collection", "push button")


if __name__ == "__main__":
    with Display():
        unittest.main(verbosity=2)
