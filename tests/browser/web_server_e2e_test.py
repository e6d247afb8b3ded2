#!/usr/bin/env python3
"""The real web file server on one virtual host, headless Chromium on another.

Runs under scripts/lan 2: the server (web_server_host) on h1 serves a prepared home folder; this
script moves itself to h2, where chromedriver and Chromium run and every plain HTTP check starts.
The owner's answers go to the server program's standard input.

Covers: the waiting page and the owner's approval, the folder listing without private places and
with thumbnails, folder sizes, recent files, the desktop page and the packaged application, search
in the folder and everywhere, an image preview, a file download, a folder downloaded as a ZIP
archive, an upload of 1 GiB whose connection breaks once and that is then finished from what the
server kept, rename, delete, and copy and move into folders picked on the page; a second device
connected to the server's computer, opened through it from the application (its files listed, a
range of a file, a folder made there) and a file copied into a folder of it chosen in the
application; a browser allowed only to view, offered no change; a browser the owner disconnects
while its folder page, then its desktop page, is open, which lands on the page that says so; a
browser whose ask runs out and a refused browser, with their pages; and the guards (no token, a
made-up token, a forged Host or Origin, private places reached by steps, encodings and links on
every route that takes a path).

Usage: web_server_e2e_test.py WEB_SERVER_HOST_PROGRAM   (exits 77 without chromium or its driver)
"""

import base64
import hashlib
import io
import json
import os
import shutil
import struct
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_run import SKIP, HeadlessChromium, HostProgram, chromium_missing, run_checks  # noqa: E402
from web_pages_browser_test import wait_for, menu_item, pick, picker, toasts, gate_state  # noqa: E402

SERVER_HOST = "10.77.0.1"
PORT = 9999
ORIGIN = "http://%s:%d" % (SERVER_HOST, PORT)
UPLOAD_BYTES = 1024 * 1024 * 1024
SECRET = b"private-key-material"


def png(width, height):
    """A real, small PNG: a browser must decode it for the preview to count."""
    raw = b"".join(b"\x00" + bytes(v for x in range(width) for v in (x * 4 % 256, y * 5 % 256, 90))
                   for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def prepare_home(home, outside):
    os.makedirs(os.path.join(home, "Documents", "Deep"))
    with open(os.path.join(home, "notes.txt"), "w") as f:
        f.write("meeting notes\n")
    with open(os.path.join(home, "Documents", "Deep", "deep-notes.txt"), "w") as f:
        f.write("far down\n")
    with open(os.path.join(home, "photo.png"), "wb") as f:
        f.write(png(64, 48))
    with open(os.path.join(home, "report.bin"), "wb") as f:
        f.write(os.urandom(3 * 1024 * 1024 + 17))
    with open(os.path.join(home, "old.txt"), "w") as f:
        f.write("to be renamed\n")
    with open(os.path.join(home, "trash-me.txt"), "w") as f:
        f.write("to be deleted\n")
    for name in ("copy-me.txt", "move-me.txt"):
        with open(os.path.join(home, name), "w") as f:
            f.write(name + "\n")
    for private in (".ssh/id_ed25519", ".config/autostart/evil.desktop"):
        path = os.path.join(home, private)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(SECRET)
    os.makedirs(outside)
    with open(os.path.join(outside, "secret.txt"), "wb") as f:
        f.write(SECRET)
    os.symlink(outside, os.path.join(home, "Documents", "escape"))


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


OPENER = urllib.request.build_opener(NoRedirect)


def http(method, target, headers=None, body=None):
    """(status, headers, body) of one plain request; errors are answers too."""
    req = urllib.request.Request(ORIGIN + target, data=body, method=method, headers=headers or {})
    try:
        with OPENER.open(req, timeout=30) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def admitted_cookie(server, decision="allow-edit"):
    """A plain client asks, the owner answers, the client picks up its token."""
    status, headers, _ = http("GET", "/", {"Accept": "text/html", "User-Agent": "Mozilla/5.0 Firefox/128.0"})
    assert status == 200 and headers["x-velk-access"] == "pending", (status, dict(headers))
    ask_cookie = [c.split(";")[0] for c in headers.get_all("Set-Cookie") if c.startswith("parvolan_ask=")][0]
    ask_id = server.expect("ASK").split()[1]
    server.say(decision + " " + ask_id)
    status, headers, body = http("GET", "/_velk/state", {"Cookie": ask_cookie})
    state = json.loads(body)["state"]
    cookies = [c.split(";")[0] for c in (headers.get_all("Set-Cookie") or []) if c.startswith("parvolan_web=")]
    return state, (cookies[0] if cookies else None)


def check_refusals(server, home, outside):
    # No token: the JSON routes say approval is needed, and list nothing.
    status, _, body = http("GET", "/files?path=" + urllib.parse.quote(home, safe=""))
    assert status == 401 and b"notes.txt" not in body, (status, body[:200])
    # A made-up token is no token.
    status, _, body = http("GET", "/files", {"Cookie": "parvolan_web=" + "ab" * 32})
    assert status in (401, 403) and b"notes.txt" not in body, (status, body[:200])
    # A name this device does not answer to (a rebinding page) is refused before anything else.
    status, _, _ = http("GET", "/", {"Host": "files.attacker.example:%d" % PORT, "Accept": "text/html"})
    assert status == 421, status

    state, token = admitted_cookie(server)
    assert state == "allowed" and token, (state, token)
    cookie = {"Cookie": token}
    status, _, body = http("GET", "/files", cookie)
    assert status == 200 and b"notes.txt" in body, (status, body[:200])
    # A write from another site's page carries that site's Origin.
    status, _, _ = http("POST", "/api/create-dir", dict(cookie, **{"Origin": "http://attacker.example",
                                                                    "Content-Type": "application/json"}),
                        json.dumps({"path": home, "name": "pwned"}).encode())
    assert status == 403 and not os.path.exists(os.path.join(home, "pwned")), status

    private = [os.path.join(home, ".ssh", "id_ed25519"), "~/.ssh/id_ed25519",
               os.path.join(home, ".config", "autostart", "evil.desktop"),
               os.path.join(home, "Documents", "..", ".ssh", "id_ed25519"), "../../../../etc/passwd",
               os.path.join(home, "Documents", "escape", "secret.txt"), os.path.join(outside, "secret.txt")]
    for path in private:
        for encoded in (urllib.parse.quote(path, safe=""), urllib.parse.quote(urllib.parse.quote(path, safe=""), safe="")):
            for route in ("/files?path=", "/download?file=", "/file?path=", "/browse?path="):
                status, _, body = http("GET", route + encoded, cookie)
                assert SECRET not in body and b"root:" not in body, (route, path)
                assert status != 500 and (route == "/files?path=" or status >= 400), (route, path, status)
    writes = [("POST", "/api/rename", lambda p: {"oldPath": p, "newName": "x"}),
              ("DELETE", "/api/delete", lambda p: {"path": p}),
              ("POST", "/api/create-dir", lambda p: {"path": os.path.dirname(p), "name": "made"})]
    headers = dict(cookie, **{"Origin": ORIGIN, "Content-Type": "application/json"})
    for path in private[:3] + private[5:]:
        for method, route, body in writes:
            status, _, _ = http(method, route, headers, json.dumps(body(path)).encode())
            assert status >= 400, (route, path, status)
        boundary = "b0undary"
        form = ("--%s\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n%s\r\n"
                "--%s\r\nContent-Disposition: form-data; name=\"totalChunks\"\r\n\r\n1\r\n"
                "--%s\r\nContent-Disposition: form-data; name=\"chunkIndex\"\r\n\r\n0\r\n"
                "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"planted\"\r\n\r\nx\r\n--%s--\r\n"
                % (boundary, os.path.dirname(path), boundary, boundary, boundary, boundary)).encode()
        status, _, _ = http("POST", "/upload-chunk", dict(headers, **{
            "Content-Type": "multipart/form-data; boundary=" + boundary}), form)
        assert status in (400, 403), (path, status)
    # Copies and moves neither take a private or outside item in nor put one of the home's out.
    moves = (("/copy", "items", "destination"), ("/api/move", "sourcePaths", "destinationPath"))
    for path in private:
        for route, items, destination in moves:
            status, _, body = http("POST", route, headers, json.dumps({items: [path], destination: home}).encode())
            assert status == 200 and json.loads(body)["success"] is False, (route, path, status, body[:200])
            status, _, body = http("POST", route, headers, json.dumps(
                {items: [os.path.join(home, "notes.txt")], destination: os.path.dirname(path)}).encode())
            assert status in (400, 403), (route, path, status, body[:200])
    assert os.path.exists(os.path.join(home, "notes.txt"))
    assert not [n for n in os.listdir(home) if n in ("id_ed25519", "evil.desktop", "secret.txt", "passwd")]
    assert not os.path.exists(os.path.join(outside, "notes.txt"))
    for private_file in (".ssh/id_ed25519", ".config/autostart/evil.desktop"):
        with open(os.path.join(home, private_file), "rb") as f:
            assert f.read() == SECRET, private_file
    assert not os.path.exists(os.path.join(home, ".ssh", "planted"))
    assert not os.path.exists(os.path.join(outside, "planted"))
    assert not os.path.exists(os.path.join(home, ".config", "autostart", "planted"))

    # A refused browser gets the refusal page, and no token.
    state, token = admitted_cookie(server, "deny")
    assert state == "denied" and token is None, (state, token)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.digest()


def check_folder_archive(driver, home):
    """The Documents folder as the page asks for it: packed, polled, fetched as one ZIP."""
    answer = driver.s("POST", "/execute/async", {"script": """
        const done = arguments[arguments.length - 1];
        (async () => {
          const body = new URLSearchParams();
          body.set('items', JSON.stringify([{path: arguments[0], name: 'Documents'}]));
          const started = await (await fetch('/download-multiple', {method: 'POST', credentials: 'same-origin',
            headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: body.toString()})).json();
          const id = encodeURIComponent(started.zipId);
          for (let i = 0; i < 200; i++) {
            const state = await (await fetch('/zip-progress?id=' + id, {credentials: 'same-origin'})).json();
            if (state.status === 'completed') break;
            if (state.status !== 'creating') return done('archive ' + JSON.stringify(state));
            await new Promise((r) => setTimeout(r, 100));
          }
          const zip = await fetch('/download-zip?id=' + id, {credentials: 'same-origin'});
          const bytes = new Uint8Array(await zip.arrayBuffer());
          let text = '';
          for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
          done([zip.status, zip.headers.get('content-type'), btoa(text)]);
        })().catch((e) => done('failed: ' + e));""", "args": [os.path.join(home, "Documents")]})
    assert isinstance(answer, list) and answer[0] == 200 and answer[1] == "application/zip", answer
    with zipfile.ZipFile(io.BytesIO(base64.b64decode(answer[2]))) as archive:
        entries = {name: archive.read(name) for name in archive.namelist()}
    # The link to a folder outside the home is left out, and so is everything hidden.
    assert entries == {"Documents/Deep/deep-notes.txt": b"far down\n"}, sorted(entries)


def check_expired(driver, server):
    """A fresh browser asks, nobody answers, its time runs out: the page says so, and the state route too."""
    driver.s("DELETE", "/cookie")
    driver.go(ORIGIN + "/")
    wait_for(lambda: driver.js("return document.getElementById('velkAccess').dataset.state") == "pending", "waiting page")
    ask_id = server.expect("ASK").split()[1]
    server.say("advance 200")
    wait_for(lambda: driver.js("return document.getElementById('velkAccess').dataset.state") == "expired", "expired page")
    assert "Timed out" in driver.js("return document.body.innerText"), driver.js("return document.body.innerText")
    state = driver.s("POST", "/execute/async", {"script": """
        const done = arguments[arguments.length - 1];
        fetch('/_velk/state', {credentials: 'same-origin', cache: 'no-store'}).then(async (r) => done([r.status, await r.json()]))
          .catch((e) => done('failed: ' + e));""", "args": []})
    assert state[0] == 200 and state[1]["state"] in ("expired", "none"), state
    # The owner's late answer changes nothing.
    assert server.say("allow-edit " + ask_id, "NO") == "NO"


def press(driver, css):
    """Clicks the element the selector names once it is there; rows are re-rendered at will."""
    wait_for(lambda: driver.js("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                               css), "a click on " + css)


def check_browser(driver, server, home, upload_file):
    driver.go(ORIGIN + "/")
    wait_for(lambda: driver.js("return document.getElementById('velkAccess').dataset.state") == "pending", "waiting page")
    code = driver.js("return Array.from(document.querySelectorAll('#velkCode span')).map(s => s.textContent).join('')")
    ask = server.expect("ASK").split()
    assert ask[2] == code, (ask, code)
    server.say("allow-edit " + ask[1])
    # The page polls, sees the answer, reloads with its token and gets the folder page.
    wait_for(lambda: driver.js("return document.querySelectorAll('#entries li[data-path]').length") >= 6, "home listing")
    names = driver.js("return Array.from(document.querySelectorAll('#entries li[data-path]')).map(r => r.dataset.name)")
    for name in ("Documents", "notes.txt", "photo.png", "report.bin"):
        assert name in names, names
    assert not [n for n in names if n.startswith(".")], names
    # The picture's row shows the server's preview of it in place of the icon.
    wait_for(lambda: driver.js("const i = document.querySelector('li[data-name=\"photo.png\"] .pic img');"
                               "return !!i && i.src.includes('/thumbnail?file=') && i.complete && i.naturalWidth > 0"),
             "thumbnail in the listing")

    driver.type("#search", "notes")
    wait_for(lambda: driver.js("return Array.from(document.querySelectorAll('#entries li[data-path]'))"
                               ".map(r => r.dataset.name)") == ["notes.txt"], "search in the folder")
    driver.js("document.querySelector('input[name=scope][value=everywhere]').click()")
    wait_for(lambda: "deep-notes.txt" in driver.js("return Array.from(document.querySelectorAll("
                                                   "'#entries li[data-path]')).map(r => r.dataset.name)"),
             "search everywhere")
    driver.js("document.querySelector('input[name=scope][value=folder]').click()")
    driver.clear("#search")
    driver.js("document.getElementById('search').dispatchEvent(new Event('input'))")
    wait_for(lambda: driver.js("return document.querySelectorAll('#entries li[data-path]').length") >= 6, "rows back")

    press(driver, 'li[data-name="photo.png"] button.pic')
    wait_for(lambda: driver.js("return document.getElementById('preview').open"), "preview open")
    wait_for(lambda: driver.js("const i = document.querySelector('#previewStage img');"
                               "return i && i.complete && i.naturalWidth") == 64, "image decoded")
    driver.click("#previewClose")

    # No crypto.subtle on a plain-HTTP page: a FNV-1a sum over the bytes the page received.
    data = open(os.path.join(home, "report.bin"), "rb").read()
    expected = 0x811C9DC5
    for byte in data:
        expected = ((expected ^ byte) * 0x01000193) & 0xFFFFFFFF
    digest = driver.s("POST", "/execute/async", {"script": """
        const done = arguments[arguments.length - 1];
        fetch('/download?file=' + encodeURIComponent(arguments[0]), {credentials: 'same-origin'})
          .then(r => r.arrayBuffer()).then(b => {
            const bytes = new Uint8Array(b);
            let h = 0x811C9DC5;
            for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
            done([bytes.length, h]);
          }).catch(e => done('failed: ' + e));""", "args": [os.path.join(home, "report.bin")]})
    assert digest == [len(data), expected], (digest, len(data), expected)

    check_folder_archive(driver, home)

    # The upload's connection breaks once, in the middle of a chunk; the page sends that chunk
    # again and the server finishes the file from the chunks it kept.
    driver.js("""
        const real = window.fetch.bind(window);
        window.__broken = 0;
        window.fetch = (url, options) => {
          if (String(url).includes('/upload-chunk') && window.__broken === 0) {
            window.__broken = 1;
            const abort = new AbortController();
            setTimeout(() => abort.abort(), 30);
            return real(url, Object.assign({}, options, {signal: abort.signal}));
          }
          return real(url, options);
        };""")
    started = time.time()
    driver.type("#uploadInput", upload_file)
    target = os.path.join(home, os.path.basename(upload_file))
    wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == UPLOAD_BYTES, "the uploaded file", 240)
    print("upload of %d MiB took %.1f s" % (UPLOAD_BYTES >> 20, time.time() - started))
    assert driver.js("return window.__broken") == 1
    assert sha256_of(upload_file) == sha256_of(target), "uploaded bytes differ"
    assert not [n for n in os.listdir(home) if n.startswith(".parvolan-upload-")], os.listdir(home)

    driver.go(ORIGIN + "/")
    wait_for(lambda: driver.js("return document.querySelector('li[data-name=\"old.txt\"]') !== null"), "rows")
    wait_for(lambda: driver.js("return document.body.dataset.access") == "edit", "the page's edit controls")
    press(driver, 'li[data-name="old.txt"] button.more')
    driver.js("Array.from(document.querySelectorAll('#menu button')).find(b => b.textContent === 'Rename').click()")
    wait_for(lambda: driver.js("return document.getElementById('textDialog').open"), "rename dialog")
    driver.clear("#textDialogInput")
    driver.type("#textDialogInput", "new.txt")
    driver.click("#textDialogOk")
    wait_for(lambda: os.path.exists(os.path.join(home, "new.txt")) and not os.path.exists(os.path.join(home, "old.txt")),
             "renamed on disk")

    wait_for(lambda: driver.js("return document.querySelector('li[data-name=\"trash-me.txt\"] button.more') !== null"),
             "row to delete")
    press(driver, 'li[data-name="trash-me.txt"] button.more')
    driver.js("Array.from(document.querySelectorAll('#menu button')).find(b => b.textContent === 'Delete').click()")
    wait_for(lambda: driver.js("return document.getElementById('confirmDialog').open"), "delete question")
    driver.click("#confirmDialogOk")
    wait_for(lambda: not os.path.exists(os.path.join(home, "trash-me.txt")), "deleted on disk")


def check_view_only(driver, server, home):
    """A fresh browser that the owner allows only to view: the page offers no change, and the
    server refuses one all the same."""
    driver.s("DELETE", "/cookie")
    driver.go(ORIGIN + "/")
    wait_for(lambda: driver.js("return document.getElementById('velkAccess').dataset.state") == "pending", "waiting page")
    server.say("allow-view " + server.expect("ASK").split()[1])
    wait_for(lambda: driver.js("return document.querySelectorAll('#entries li[data-path]').length") >= 6, "home listing")
    wait_for(lambda: driver.js("return document.body.dataset.access") == "view", "the page learns its access")
    assert driver.js("return ['newFolder', 'uploadButton', 'deleteSelected']"
                     ".every((id) => document.getElementById(id).hidden)") is True
    press(driver, 'li[data-name="notes.txt"] button.more')
    menu = driver.js("return Array.from(document.querySelectorAll('#menu button')).map((b) => b.textContent)")
    assert menu == ["Download"], menu
    status, text, _ = browser_fetch(driver, "POST", "/api/create-dir", {"Content-Type": "application/json"},
                                    json.dumps({"parentPath": home, "dirName": "viewer-made"}))
    assert status == 403 and json.loads(text)["code"] == "view-only", (status, text)
    assert not os.path.exists(os.path.join(home, "viewer-made"))
    status, text, _ = browser_fetch(driver, "POST", "/copy", {"Content-Type": "application/json"},
                                    json.dumps({"items": [os.path.join(home, "notes.txt")],
                                                "destination": os.path.join(home, "Documents")}))
    assert status == 403 and json.loads(text)["code"] == "view-only", (status, text)
    assert not os.path.exists(os.path.join(home, "Documents", "notes.txt"))


def rows_named(driver):
    return driver.js("return Array.from(document.querySelectorAll('#entries li[data-path]')).map(r => r.dataset.name)")


def check_copy_move(driver, home):
    """Copy to and Move to on the real server: the picker lists the real folders (no private or
    escaping ones), and the files land where the person chose."""
    driver.go(ORIGIN + "/")
    wait_for(lambda: "copy-me.txt" in rows_named(driver), "rows")
    wait_for(lambda: driver.js("return document.body.dataset.access") == "edit", "the page's edit controls")
    menu_item(driver, "copy-me.txt", "Copy to…")
    wait_for(lambda: "Documents/" in picker(driver)["folders"], "the picker at Home")
    assert not [f for f in picker(driver)["folders"] if f.startswith(".")], picker(driver)
    pick(driver, "Documents")
    wait_for(lambda: picker(driver)["folders"] == ["Deep/"], "the picker in Documents, without the link out")
    pick(driver, "Deep")
    wait_for(lambda: picker(driver)["place"] == "Home › Documents › Deep" and not picker(driver)["okOff"], "Deep")
    driver.click("#pickerOk")
    copied = os.path.join(home, "Documents", "Deep", "copy-me.txt")
    wait_for(lambda: os.path.exists(copied), "the copy on disk")
    with open(copied) as f:
        assert f.read() == "copy-me.txt\n"
    assert os.path.exists(os.path.join(home, "copy-me.txt"))
    wait_for(lambda: "Copied 1 item to Deep" in toasts(driver), "the copy's toast")

    menu_item(driver, "move-me.txt", "Move to…")
    wait_for(lambda: "Documents/" in picker(driver)["folders"], "the picker at Home")
    pick(driver, "Documents")
    wait_for(lambda: picker(driver)["place"] == "Home › Documents" and not picker(driver)["okOff"], "Documents")
    driver.click("#pickerOk")
    wait_for(lambda: os.path.exists(os.path.join(home, "Documents", "move-me.txt"))
             and not os.path.exists(os.path.join(home, "move-me.txt")), "the move on disk")
    wait_for(lambda: "move-me.txt" not in rows_named(driver), "the moved file gone from the folder shown")


def check_disconnected(driver, server):
    """The owner disconnects the browser while its folder page is open, then again while its
    desktop page is open: each page lands on the gate's page that says so, from which the browser
    can ask again."""
    def disconnect():
        status, text, _ = browser_fetch(driver, "GET", "/_velk/access")
        assert status == 200, (status, text)
        server.say("revoke " + json.loads(text)["id"])

    driver.go(ORIGIN + "/")
    wait_for(lambda: len(rows_named(driver)) >= 6, "home listing")
    disconnect()
    # The storage watch's next request is refused; the page does not show a lost connection.
    wait_for(lambda: gate_state(driver) == "disconnected", "the disconnected page", 15)
    driver.js("document.getElementById('velkAgain').click()")
    wait_for(lambda: gate_state(driver) == "pending", "a new ask")
    server.say("allow-edit " + server.expect("ASK").split()[1])
    wait_for(lambda: len(rows_named(driver)) >= 6, "home listing again")

    driver.go(ORIGIN + "/desktop")
    wait_for(lambda: driver.js("return document.querySelectorAll('#icons button').length") >= 1, "desktop icons")
    disconnect()
    # Brought back into view, the desktop page asks at once.
    driver.js("document.dispatchEvent(new Event('visibilitychange'))")
    wait_for(lambda: gate_state(driver) == "disconnected", "the disconnected page", 15)
    driver.js("localStorage.setItem('pv_view', 'files')")


def check_pages(driver):
    """What the pages ask besides the listing: folder sizes, recent files, the storage box, the
    desktop page and the packaged application."""
    driver.go(ORIGIN + "/")
    wait_for(lambda: "item" in driver.js("const n = document.querySelector('li[data-name=\"Documents\"] .folder-size');"
                                         "return n ? n.textContent : ''"), "folder size")
    wait_for(lambda: driver.js("return document.getElementById('usageText').textContent") != "", "storage box")
    press(driver, "li.recent button.open")
    wait_for(lambda: "notes.txt" in driver.js("return Array.from(document.querySelectorAll('#entries li[data-path]'))"
                                              ".map(r => r.dataset.name)"), "recent files")
    driver.go(ORIGIN + "/desktop")
    wait_for(lambda: driver.js("return document.querySelectorAll('#icons button').length") >= 1, "desktop icons")
    driver.js("document.querySelector('#icons button').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
    wait_for(lambda: "notes.txt" in driver.js("return Array.from(document.querySelectorAll('.window .row .name'))"
                                              ".map(b => b.textContent)"), "a desktop window lists the home folder")
    driver.js("document.getElementById('filesView').click()")
    driver.go(ORIGIN + "/app/")
    wait_for(lambda: "notes.txt" in driver.js("return Array.from(document.querySelectorAll('#grid .name'))"
                                              ".map(n => n.textContent)"), "the application lists the home folder")


FETCH = """
const [method, url, headers, body, done] = arguments;
fetch(url, {method, headers, body, credentials: "same-origin", cache: "no-store"})
  .then(async (r) => done([r.status, await r.text(), r.headers.get("content-range")]))
  .catch((e) => done([0, String(e), null]));
"""


def browser_fetch(driver, method, url, headers=None, body=None):
    """(status, text, content range) of a request the page itself makes."""
    return driver.s("POST", "/execute/async", {"script": FETCH, "args": [method, url, headers or {}, body]})


def check_devices(driver, devices, device_id):
    b_files = os.path.join(devices, "B", "files")
    names = "return Array.from(document.querySelectorAll('#grid .name')).map(n => n.textContent)"
    driver.go(ORIGIN + "/app/devices")
    wait_for(lambda: "B" in driver.js(names), "the application lists device B")
    driver.js("document.querySelector('#grid a').click()")
    wait_for(lambda: "far.txt" in driver.js(names), "B's files through this computer")
    assert driver.js("return new URLSearchParams(location.search).get('id')") == device_id
    base = "/peer-api/d/%s" % device_id
    status, text, content_range = browser_fetch(driver, "GET", base + "/file?path=%2Ffar.txt", {"Range": "bytes=2-5"})
    assert (status, text, content_range) == (206, "2345", "bytes 2-5/16"), (status, text, content_range)
    status, text, _ = browser_fetch(driver, "POST", base + "/mkdir", {"Content-Type": "application/json"},
                                    json.dumps({"path": "/", "name": "Made here"}))
    assert status == 200 and os.path.isdir(os.path.join(b_files, "Made here")), (status, text)
    status, text, _ = browser_fetch(driver, "GET", "/peer-api/d/%s/hello" % ("0" * 32))
    assert status == 404 and json.loads(text)["error"] == "That device is not connected", (status, text)
    # A file of this computer copied to B from the application.
    driver.go(ORIGIN + "/app/")
    wait_for(lambda: "notes.txt" in driver.js(names), "the application lists the home folder again")
    driver.js("""const tile = Array.from(document.querySelectorAll('#grid .tile'))
                   .find(t => t.querySelector('.name').textContent === 'notes.txt');
                 const picker = tile.querySelector('select');
                 picker.value = '0';
                 picker.dispatchEvent(new Event('change'));""")
    # B lets this computer write anywhere: the person picks the folder made above.
    rows = "return Array.from(document.querySelectorAll('#picker-folders button')).map(b => b.textContent)"
    wait_for(lambda: any("Made here" in row for row in driver.js(rows)), "the folder picker lists B's folders")
    driver.js("""Array.from(document.querySelectorAll('#picker-folders button'))
                   .find(b => b.textContent.includes('Made here')).click();""")
    wait_for(lambda: driver.js("return document.querySelector('#picker-crumbs').textContent") == "B › Made here",
             "the picker opens the chosen folder")
    wait_for(lambda: driver.js("return !document.getElementById('picker-here').disabled"), "the folder takes copies")
    driver.js("document.getElementById('picker-here').click()")
    wait_for(lambda: driver.js("return document.getElementById('status').textContent")
             == "Copied notes.txt to Made here on B", "the copy to B ends", 30)
    with open(os.path.join(b_files, "Made here", "notes.txt")) as f:
        assert f.read() == "meeting notes\n"


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if chromium_missing():
        print(chromium_missing())
        return SKIP
    if os.environ.get("WEB_E2E_ON_H2") != "1":
        if not os.environ.get("LAN_HOSTS"):
            print("run under scripts/lan 2")
            return 2
        os.environ["WEB_E2E_ON_H2"] = "1"
        os.execvp("ip", ["ip", "netns", "exec", "h2", sys.executable] + sys.argv)
    work = tempfile.mkdtemp(prefix="parvolan-web-e2e-")
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    outside = os.path.join(work, "outside")
    journal = os.path.join(work, "journal")
    devices = os.path.join(work, "devices")
    prepare_home(home, outside)
    os.makedirs(os.path.join(devices, "B", "files"))
    with open(os.path.join(devices, "B", "files", "far.txt"), "w") as f:
        f.write("0123456789abcdef")
    upload_file = os.path.join(work, "big-upload.bin")
    with open(upload_file, "wb") as f:
        for _ in range(UPLOAD_BYTES // (1 << 20)):
            f.write(os.urandom(1 << 20))
    server = HostProgram([sys.argv[1], str(PORT), journal, devices], home)
    chromium = None
    failures = 0
    try:
        url = server.expect("URL", 30).split()[1]
        assert url == ORIGIN, url
        device_id = server.expect("DEVICE", 30).split()[1]
        chromium = HeadlessChromium(work)
        driver = chromium.driver
        # The browser first: a refusal holds for the whole address (both clients run on h2) for a while.
        failures = run_checks((("browser session", lambda: check_browser(driver, server, home, upload_file)),
                               ("pages and application", lambda: check_pages(driver)),
                               ("another device through this computer", lambda: check_devices(driver, devices, device_id)),
                               ("copy and move", lambda: check_copy_move(driver, home)),
                               ("a browser that may only view", lambda: check_view_only(driver, server, home)),
                               ("a disconnected browser", lambda: check_disconnected(driver, server)),
                               ("an ask that runs out", lambda: check_expired(driver, server)),
                               ("refusals and guards", lambda: check_refusals(server, home, outside))))
    finally:
        if chromium:
            chromium.close()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
