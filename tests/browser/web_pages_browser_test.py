#!/usr/bin/env python3
"""Drives headless Chromium over WebDriver against the web file server's pages.

A tiny static server here serves the packaged pages and assets straight from the source tree and
answers the JSON routes the pages call with canned answers, recording every request. The real
server can replace it later: the checks below only look at what the browser shows and sends.

Run inside scripts/isolated (loopback only). Exits 77 when Chromium or its driver is missing.
Usage: web_pages_browser_test.py SITE_DIR
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SKIP = 77
ROOT = "/home/tester"
HOSTILE = '<img src=x onerror="window.__pwned=1">.png'


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def script_json(value):
    return json.dumps(value, separators=(",", ":")).replace("<", "\\u003c")


def escape_html(text):
    for a, b in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ('"', "&quot;"), ("'", "&#39;"), ("/", "&#47;")):
        text = text.replace(a, b)
    return text


class FakeApi:
    """What the pages see of the server: canned answers and a log of what they asked."""

    def __init__(self, site):
        self.site = site
        self.lock = threading.Lock()
        self.requests = []
        self.state_answers = []
        self.chunks = []
        self.fail_chunk_once = {1}
        self.page_loads = {}
        self.permission = "edit"
        # The owner disconnected this browser: the gate answers its pages and JSON requests so.
        self.revoked = False
        # False: the gate's access route refuses while its pages still admit (a fault to survive).
        self.gate_agrees = True

    def record(self, method, path, body):
        with self.lock:
            self.requests.append((method, path, body))

    def find(self, method, route):
        with self.lock:
            return [r for r in self.requests if r[0] == method and urllib.parse.urlsplit(r[1]).path == route]

    def waiting_page(self, state):
        page = open(os.path.join(self.site, "pages", "waiting.html"), encoding="utf-8").read()
        copy = {
            "pending": {"status": "Waiting for an answer", "title": "Waiting for Desk to allow this browser",
                        "text": "Your computer shows the same code.", "button": None},
            "allowed": {"status": "Allowed", "title": "Allowed. Opening your files", "text": "", "button": None},
            "denied": {"status": "Not allowed", "title": "Desk did not allow this browser",
                       "text": "You can ask again in a moment.", "button": "Ask again"},
            "expired": {"status": "Timed out", "title": "Nobody answered in time",
                        "text": "Ask again, then answer on your computer.", "button": "Ask again"},
            "disconnected": {"status": "Disconnected", "title": "Desk disconnected this browser",
                             "text": "Ask again to get back in.", "button": "Ask again"},
        }
        words = copy[state]
        pending = state == "pending"
        values = {
            "STATE": state, "RETRY": "0", "STATUS": escape_html(words["status"]),
            "TITLE": escape_html(words["title"]), "TEXT": escape_html(words["text"]),
            "CODE_LABEL": "Code 1 2 3", "DIGITS": "<span>1</span><span>2</span><span>3</span>",
            "CODE_HIDDEN": "" if pending else "hidden", "DOT_HIDDEN": "" if pending else "hidden",
            "BUTTON": escape_html(words["button"] or "Ask again"),
            "BUTTON_HIDDEN": "hidden" if not words["button"] else "", "COPY_JSON": script_json(copy),
        }
        for key, value in values.items():
            page = page.replace("{{" + key + "}}", value)
        return page

    def folder_page(self, path):
        page = open(os.path.join(self.site, "pages", "folder.html"), encoding="utf-8").read()
        host = {"rootPath": ROOT, "hostKind": "computer", "deviceNoun": "computer", "places": []}
        return page.replace("{{HOST_JSON}}", script_json(host)).replace("{{CURRENT_PATH_JSON}}", script_json(path))

    def listing(self, path):
        if path == ROOT:
            return {"files": [
                {"name": "Documents", "path": ROOT + "/Documents", "isDirectory": True, "size": 0},
                {"name": "notes.txt", "path": ROOT + "/notes.txt", "isDirectory": False, "size": 2048,
                 "modified": "2024-05-01T10:00:00.000"},
                {"name": HOSTILE, "path": ROOT + "/" + HOSTILE, "isDirectory": False, "size": 10,
                 "modified": "2024-05-01T10:00:00.000",
                 "thumbnail": "/thumbnail?file=" + urllib.parse.quote(ROOT + "/" + HOSTILE, safe="")},
            ]}
        return {"files": []}

    def folders(self, path):
        below = {ROOT: ["Documents"], ROOT + "/Documents": ["Deep"]}.get(path, [])
        return {"success": True, "currentPath": path,
                "folders": [{"name": n, "path": path + "/" + n, "itemCount": 1, "size": ""} for n in below]}


def make_handler(api):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send(self, status, body, content_type="application/json", headers=None):
            data = body if isinstance(body, bytes) else (body if isinstance(body, str) else json.dumps(body)).encode()
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def do_GET(self):
            self.route("GET")

        def do_POST(self):
            self.route("POST")

        def do_DELETE(self):
            self.route("DELETE")

        def route(self, method):
            body = self.body()
            api.record(method, self.path, body)
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            path = url.path
            with api.lock:
                api.page_loads[path] = api.page_loads.get(path, 0) + 1
            if api.revoked and not path.startswith("/assets/") and path != "/logo":
                if path in ("/", "/browse"):
                    if api.gate_agrees:
                        return self.send(200, api.waiting_page("disconnected"), "text/html; charset=utf-8",
                                         {"x-velk-access": "disconnected"})
                else:
                    return self.send(401, {"error": "approval-required"}, headers={"x-velk-access": "approval-required"})
            if path == "/wait":
                state = "allowed" if api.page_loads[path] > 1 else "pending"
                return self.send(200, api.waiting_page(state), "text/html; charset=utf-8")
            if path in ("/", "/browse"):
                return self.send(200, api.folder_page(query.get("path", [ROOT])[0]), "text/html; charset=utf-8")
            if path == "/_velk/claim" and method == "POST":
                return self.send(200, {"ok": True, "to": "/app/"})
            if path == "/_velk/claim":
                page = open(os.path.join(api.site, "pages", "claim.html"), encoding="utf-8").read()
                return self.send(200, page, "text/html; charset=utf-8")
            if path == "/app/":
                return self.send(200, "<!DOCTYPE html><title>app</title>", "text/html; charset=utf-8")
            if path == "/denied":
                return self.send(200, api.waiting_page("denied").replace('data-retry="0"', 'data-retry="2"'),
                                 "text/html; charset=utf-8")
            if path == "/_velk/state":
                with api.lock:
                    state = api.state_answers.pop(0) if api.state_answers else "allowed"
                return self.send(200, {"state": state, "code": "123", "retryIn": 0})
            if path.startswith("/assets/"):
                local = os.path.normpath(os.path.join(api.site, "public", path.lstrip("/")))
                if not local.startswith(os.path.join(api.site, "public") + os.sep) or not os.path.isfile(local):
                    return self.send(404, "Not found", "text/plain")
                types = {".js": "text/javascript", ".css": "text/css", ".png": "image/png"}
                return self.send(200, open(local, "rb").read(), types.get(os.path.splitext(local)[1], "application/octet-stream"))
            if path == "/logo":
                return self.send(200, open(os.path.join(api.site, "public/assets/images/logo_transparent.png"), "rb").read(), "image/png")
            if path == "/_velk/access":
                return self.send(200, {"permission": api.permission, "id": "0123456789abcdef"})
            if path == "/files":
                return self.send(200, api.listing(query.get("path", [ROOT])[0]))
            if path == "/storage-info":
                return self.send(200, {"deviceName": "Desk", "networkName": "Home", "percentUsed": 40,
                                       "usedFormatted": "40 GB", "freeFormatted": "60 GB", "totalFormatted": "100 GB"})
            if path == "/folder-size":
                return self.send(200, {"fileCount": 3, "size": 3000, "formattedSize": "2.9 KB"})
            if path == "/metadata":
                return self.send(200, {})
            if path == "/api/folders":
                return self.send(200, api.folders(query.get("path", [ROOT])[0]))
            if path == "/copy":
                items = json.loads(body)["items"]
                return self.send(200, {"success": True, "copiedItems": items, "errors": []})
            if path == "/api/move":
                # The first item moves, any other is gone: the page must report both.
                items = json.loads(body)["sourcePaths"]
                errors = ["Not found: " + item for item in items[1:]]
                answer = {"success": not errors, "movedItems": items[:1], "errors": errors}
                if errors:
                    answer["error"] = ", ".join(errors)
                return self.send(200, answer)
            if path in ("/api/rename", "/api/create-dir", "/api/delete", "/cleanup-chunks"):
                return self.send(200, {"success": True})
            if path == "/upload-chunk":
                return self.upload_chunk(body)
            return self.send(404, "Not Found", "text/plain")

        def upload_chunk(self, body):
            fields = {}
            boundary = self.headers.get("Content-Type", "").split("boundary=")[-1].encode()
            for part in body.split(b"--" + boundary):
                head, _, content = part.partition(b"\r\n\r\n")
                name = re.search(rb'name="([^"]+)"', head)
                if name:
                    fields[name.group(1).decode()] = content[:-2] if content.endswith(b"\r\n") else content
            index = int(fields["chunkIndex"])
            with api.lock:
                if index in api.fail_chunk_once:
                    api.fail_chunk_once.discard(index)
                    return self.send(503, "Busy", "text/plain")
                api.chunks.append({k: (v if k == "file" else v.decode()) for k, v in fields.items()})
            total = int(fields["totalChunks"])
            return self.send(200, {"success": True, "chunk": index, "received": len(api.chunks), "total": total,
                                   "completed": len(api.chunks) == total, "uploadId": fields["uploadId"].decode()})

    return Handler


class QuietServer(ThreadingHTTPServer):
    """Chromium drops idle keep-alive connections at will; that is no failure of a page."""

    daemon_threads = True

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            super().handle_error(request, client_address)


class WebDriver:
    """The few WebDriver commands the checks need, over plain HTTP."""

    def __init__(self, port, extra_args=(), host="127.0.0.1"):
        self.base = "http://%s:%d" % (host, port)
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": {
            "binary": shutil.which("chromium"),
            "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1200,900", "--no-first-run", "--disable-extensions"] + list(extra_args)}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def call(self, method, path, payload=None):
        data = json.dumps(payload).encode() if payload is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError("WebDriver %s %s: %s" % (method, path, e.read()[:400])) from None

    def s(self, method, path, payload=None):
        return self.call(method, "/session/%s%s" % (self.session, path), payload)

    def go(self, url):
        self.s("POST", "/url", {"url": url})

    def js(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def element(self, css):
        found = self.s("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css):
        self.s("POST", "/element/%s/click" % self.element(css), {})

    def type(self, css, text):
        self.s("POST", "/element/%s/value" % self.element(css), {"text": text})

    def clear(self, css):
        self.s("POST", "/element/%s/clear" % self.element(css), {})

    def quit(self):
        try:
            self.s("DELETE", "")
        except Exception:
            pass


def wait_for(check, what, timeout=20.0):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = check()
            if last:
                return last
        except (RuntimeError, OSError) as e:
            last = e
        time.sleep(0.1)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))


def check_waiting_page(driver, api, origin):
    api.state_answers = ["pending", "allowed"]
    driver.go(origin + "/wait")
    assert driver.js("return document.getElementById('velkTitle').textContent") == "Waiting for Desk to allow this browser"
    assert driver.js("return document.getElementById('velkCode').hidden") is False
    # The second poll answers "allowed": the page says so, then reloads and gets the next page.
    wait_for(lambda: api.page_loads.get("/wait", 0) >= 2, "the reload after approval", 8)
    polls = api.find("GET", "/_velk/state")
    assert len(polls) >= 2, polls
    wait_for(lambda: driver.js("return document.getElementById('velkAccess').dataset.state") == "allowed", "allowed state")


def check_claim_page(driver, api, origin):
    ticket = "ABCDEF0123456789abcdef0123456789"
    driver.go(origin + "/_velk/claim#t=" + ticket)
    wait_for(lambda: driver.js("return location.pathname") == "/app/", "landing on /app/")
    claims = api.find("POST", "/_velk/claim")
    assert len(claims) == 1 and json.loads(claims[0][2]) == {"t": ticket.lower()}, claims
    # A malformed ticket goes home without asking the server.
    driver.go(origin + "/_velk/claim#t=not-hex")
    wait_for(lambda: driver.js("return location.pathname") == "/", "landing on /")
    assert len(api.find("POST", "/_velk/claim")) == 1


def check_denied_countdown(driver, api, origin):
    polls_before = len(api.find("GET", "/_velk/state"))
    driver.go(origin + "/denied")
    button = "return [document.getElementById('velkAgain').disabled, document.getElementById('velkAgain').textContent]"
    assert driver.js(button) == [True, "Ask again in 2 s"], driver.js(button)
    wait_for(lambda: driver.js(button) == [False, "Ask again"], "the button to come back", 6)
    assert len(api.find("GET", "/_velk/state")) == polls_before, "a denied page must not poll"


def check_folder_page(driver, api, origin, upload_file):
    driver.go(origin + "/")
    wait_for(lambda: driver.js("return document.querySelectorAll('#entries li[data-path]').length") == 3, "three rows")
    names = driver.js("return Array.from(document.querySelectorAll('#entries li[data-path]')).map(r => r.dataset.name)")
    assert names == ["Documents", HOSTILE, "notes.txt"], names
    # The hostile name is text in the row, and nothing it spells ran or appeared.
    assert driver.js("return window.__pwned === undefined") is True
    assert driver.js("return document.querySelectorAll('#entries img[src=\"x\"]').length") == 0
    assert driver.js("return document.querySelector('li[data-type=folder] a').getAttribute('href')") == \
        "/browse?path=" + urllib.parse.quote(ROOT + "/Documents", safe="")
    wait_for(lambda: driver.js("return document.querySelector('.folder-size').textContent").startswith("2.9 KB"), "folder size")
    wait_for(lambda: driver.js("return document.getElementById('deviceName').textContent") == "Desk", "storage box")
    assert driver.js("return document.querySelector('#entries li.recent') !== null") is True

    # In-folder search filters the rows without asking the server.
    driver.type("#search", "note")
    wait_for(lambda: driver.js("return document.querySelectorAll('#entries li[data-path]').length") == 1, "filtered rows")
    driver.clear("#search")
    driver.js("document.getElementById('search').dispatchEvent(new Event('input'))")
    wait_for(lambda: driver.js("return document.querySelectorAll('#entries li[data-path]').length") == 3, "rows back")

    # Rename from the row's menu, by keyboard-reachable buttons and the dialog, once the page knows
    # this browser may change files.
    wait_for(lambda: driver.js("return !document.getElementById('uploadButton').hidden"), "the edit controls")
    driver.click('li[data-name="notes.txt"] button.more')
    wait_for(lambda: driver.js("return !document.getElementById('menu').hidden"), "menu open")
    driver.js("Array.from(document.querySelectorAll('#menu button')).find(b => b.textContent === 'Rename').click()")
    wait_for(lambda: driver.js("return document.getElementById('textDialog').open"), "rename dialog")
    driver.clear("#textDialogInput")
    driver.type("#textDialogInput", "plans.txt")
    driver.click("#textDialogOk")
    renamed = wait_for(lambda: api.find("POST", "/api/rename"), "rename request")
    assert json.loads(renamed[0][2]) == {"oldPath": ROOT + "/notes.txt", "newName": "plans.txt"}, renamed

    # Upload: three chunks of 2 MiB or less, one answered 503 once and sent again with the same id.
    driver.type("#uploadInput", upload_file)
    wait_for(lambda: len(api.chunks) == 3, "three stored chunks", 20)
    ids = {c["uploadId"] for c in api.chunks}
    assert len(ids) == 1, ids
    assert sorted(int(c["chunkIndex"]) for c in api.chunks) == [0, 1, 2]
    assert {c["totalChunks"] for c in api.chunks} == {"3"}
    assert {c["path"] for c in api.chunks} == {ROOT}
    assert sum(len(c["file"]) for c in api.chunks) == os.path.getsize(upload_file)
    assert len(api.find("POST", "/upload-chunk")) == 4, "chunk 1 was not sent again after the 503"

    # Phone width: the rows still fit without sideways scrolling.
    driver.s("POST", "/window/rect", {"width": 390, "height": 800})
    assert driver.js("return document.documentElement.scrollWidth <= window.innerWidth + 1") is True


# What the folder page offers: its write buttons, the row menu of a file, the selection's
# buttons, and whether files dropped on the page start an upload.
OFFERED = """
const shown = (id) => !document.getElementById(id).hidden;
const more = document.querySelector('li[data-name="notes.txt"] button.more');
more.click();
const menu = Array.from(document.querySelectorAll('#menu button')).map((b) => b.textContent);
const box = document.querySelector('li[data-name="notes.txt"] input[type=checkbox]');
box.click();
const selection = Array.from(document.querySelectorAll('#selectionBar button')).filter((b) => !b.hidden).map((b) => b.textContent);
box.click();
const files = new DataTransfer();
files.items.add(new File(['x'], 'dropped.txt'));
document.dispatchEvent(new DragEvent('drop', {dataTransfer: files, bubbles: true, cancelable: true}));
return {newFolder: shown('newFolder'), upload: shown('uploadButton'), menu, selection,
        dropped: document.querySelectorAll('#uploads .upload-row').length};
"""


def check_folder_page_access(driver, api, origin):
    """A browser allowed only to view is offered no change; one allowed to edit is offered them all."""
    driver.s("POST", "/window/rect", {"width": 1200, "height": 900})
    for permission, offered in (
            ("view", {"newFolder": False, "upload": False, "menu": ["Download"], "selection": ["Download", "Clear"],
                      "dropped": 0}),
            ("edit", {"newFolder": True, "upload": True,
                      "menu": ["Download", "Copy to…", "Move to…", "Rename", "Delete"],
                      "selection": ["Download", "Copy to…", "Move to…", "Delete", "Clear"], "dropped": 1})):
        api.permission = permission
        driver.go(origin + "/")
        wait_for(lambda: driver.js("return document.querySelectorAll('#entries li[data-path]').length") == 3, "rows")
        wait_for(lambda: driver.js("return document.body.dataset.access") == permission, "the answer applied")
        seen = driver.js(OFFERED)
        assert seen == offered, (permission, seen)
    api.permission = "edit"


def rows(driver):
    return driver.js("return document.querySelectorAll('#entries li[data-path]').length")


def access(driver):
    return driver.js("return document.body.dataset.access || ''")


def gate_state(driver):
    return driver.js("const card = document.getElementById('velkAccess'); return card ? card.dataset.state : ''")


def check_access_guard(driver, api, origin):
    """The page's guard: one question when the page opens, again when it comes back into view,
    and a reload into the gate's own page once the gate refuses this browser, without spinning."""
    driver.s("POST", "/window/rect", {"width": 1200, "height": 900})
    api.permission = "edit"
    asked = len(api.find("GET", "/_velk/access"))
    driver.go(origin + "/")
    wait_for(lambda: rows(driver) == 3 and access(driver) == "edit", "rows and the edit controls")
    # The write controls and the guard share the one question.
    assert len(api.find("GET", "/_velk/access")) == asked + 1, api.find("GET", "/_velk/access")

    # Shown again, the page asks again and follows the answer.
    api.permission = "view"
    driver.js("document.dispatchEvent(new Event('visibilitychange'))")
    wait_for(lambda: access(driver) == "view", "the page follows a changed answer")
    assert driver.js("return document.getElementById('uploadButton').hidden") is True
    api.permission = "edit"

    # The owner disconnects the browser: the storage watch's next request is refused by the gate,
    # and the page reloads into the gate's page instead of showing a lost connection.
    loads = api.page_loads.get("/", 0)
    api.revoked = True
    try:
        wait_for(lambda: gate_state(driver) == "disconnected", "the disconnected page", 15)
        assert api.page_loads.get("/", 0) == loads + 1, api.page_loads

        # A gate whose access route refuses while it still serves the page: one reload, then the
        # page holds back instead of reloading in a loop.
        api.gate_agrees = False
        driver.js("sessionStorage.clear()")
        loads = api.page_loads.get("/", 0)
        driver.go(origin + "/")
        wait_for(lambda: api.page_loads.get("/", 0) == loads + 2, "one reload")
        wait_for(lambda: driver.js("return document.documentElement.dataset.access") == "lost", "the page gives up")
        time.sleep(3)
        assert api.page_loads.get("/", 0) == loads + 2, "the page reloaded again at once"
    finally:
        api.revoked = False
        api.gate_agrees = True


def picker(driver):
    return driver.js("""
        const d = document.getElementById('pickerDialog');
        return {open: d.open, place: document.getElementById('pickerPlace').textContent,
                folders: Array.from(document.querySelectorAll('#pickerFolders button')).map((b) => b.textContent),
                ok: document.getElementById('pickerOk').textContent, okOff: document.getElementById('pickerOk').disabled,
                error: document.getElementById('pickerError').textContent};""")


ROW = "const row = Array.from(document.querySelectorAll('#entries li[data-path]')).find((r) => r.dataset.name === arguments[0]);"


def menu_item(driver, row_name, label):
    driver.js(ROW + "row.querySelector('button.more').click();"
              "Array.from(document.querySelectorAll('#menu button')).find(b => b.textContent === arguments[1]).click()",
              row_name, label)


def pick(driver, name):
    driver.js("Array.from(document.querySelectorAll('#pickerFolders button')).find(b => b.textContent === arguments[0]).click()",
              name + "/")


def toasts(driver):
    return driver.js("return Array.from(document.querySelectorAll('#toasts .toast')).map((t) => t.textContent)")


def check_copy_move(driver, api, origin):
    """Copy to and Move to: a folder picked by browsing, the request the table names, and what
    the page says and shows afterwards."""
    driver.s("POST", "/window/rect", {"width": 1200, "height": 900})
    api.permission = "edit"
    driver.go(origin + "/")
    wait_for(lambda: rows(driver) == 3 and access(driver) == "edit", "rows and the edit controls")

    listings = len(api.find("GET", "/files"))
    menu_item(driver, "notes.txt", "Copy to…")
    wait_for(lambda: picker(driver)["folders"] == ["Documents/"], "the picker at Home")
    seen = picker(driver)
    assert seen["open"] and seen["place"] == "Home" and seen["ok"] == "Copy here" and not seen["okOff"], seen
    pick(driver, "Documents")
    wait_for(lambda: picker(driver)["folders"] == ["Deep/"], "the picker in Documents")
    assert picker(driver)["place"] == "Home › Documents"
    driver.click("#pickerOk")
    copied = wait_for(lambda: api.find("POST", "/copy"), "the copy request")
    assert json.loads(copied[0][2]) == {"items": [ROOT + "/notes.txt"], "destination": ROOT + "/Documents"}, copied
    wait_for(lambda: "Copied 1 item to Documents" in toasts(driver), "the copy's toast")
    # The request goes out after the status says "Loading…", which the listing's rows then clear.
    wait_for(lambda: len(api.find("GET", "/files")) > listings
             and driver.js("return document.getElementById('status').textContent") == "", "the folder listed again")
    assert picker(driver)["open"] is False

    # Two selected files: not offered the folder they are in; one moves, one fails, and both show.
    for name in ("notes.txt", HOSTILE):
        driver.js(ROW + "row.querySelector('input[type=checkbox]').click()", name)
    driver.click("#moveSelected")
    wait_for(lambda: picker(driver)["folders"] == ["Documents/"], "the picker at Home")
    seen = picker(driver)
    assert seen["ok"] == "Move here" and seen["okOff"] and seen["error"] == "Already in this folder", seen
    pick(driver, "Documents")
    wait_for(lambda: not picker(driver)["okOff"], "a folder that takes them")
    driver.click("#pickerOk")
    moved = wait_for(lambda: api.find("POST", "/api/move"), "the move request")
    sent = json.loads(moved[0][2])
    assert sent["destinationPath"] == ROOT + "/Documents", sent
    assert sorted(sent["sourcePaths"]) == sorted([ROOT + "/notes.txt", ROOT + "/" + HOSTILE]), sent
    wait_for(lambda: "Moved 1 item to Documents" in toasts(driver), "the move's toast")
    wait_for(lambda: any(t.startswith("Could not move: Not found: ") for t in toasts(driver)), "the failed item's toast")

    # A folder cannot be moved into itself.
    wait_for(lambda: rows(driver) == 3, "rows again")
    menu_item(driver, "Documents", "Move to…")
    wait_for(lambda: picker(driver)["folders"] == ["Documents/"], "the picker at Home")
    pick(driver, "Documents")
    wait_for(lambda: picker(driver)["error"] == "A folder cannot go into itself", "the folder refused as its own target")
    assert picker(driver)["okOff"] is True
    driver.click("#pickerUp")
    wait_for(lambda: picker(driver)["place"] == "Home" and picker(driver)["folders"] == ["Documents/"], "back up at Home")
    assert picker(driver)["error"] == "Already in this folder" and picker(driver)["okOff"] is True
    assert driver.js("return document.getElementById('pickerUp').disabled") is True
    driver.click("#pickerCancel")
    wait_for(lambda: picker(driver)["open"] is False, "the picker closed")
    assert len(api.find("POST", "/api/move")) == 1


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    site = os.path.abspath(sys.argv[1])
    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        print("chromium or chromedriver is missing; skipping")
        return SKIP
    api = FakeApi(site)
    server = QuietServer(("127.0.0.1", 0), make_handler(api))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = "http://127.0.0.1:%d" % server.server_address[1]
    driver_port = free_port()
    work = tempfile.mkdtemp(prefix="parvolan-browser-")
    driver_proc = subprocess.Popen(["chromedriver", "--port=%d" % driver_port], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=work))
    driver = None
    failures = 0
    try:
        wait_for(lambda: urllib.request.urlopen("http://127.0.0.1:%d/status" % driver_port, timeout=2).status == 200,
                 "chromedriver", 20)
        driver = WebDriver(driver_port)
        upload_file = os.path.join(work, "big.bin")
        with open(upload_file, "wb") as f:
            f.write(os.urandom(2 * 1024 * 1024 * 2 + 12345))
        for name, check in (("waiting page", lambda: check_waiting_page(driver, api, origin)),
                            ("denied countdown", lambda: check_denied_countdown(driver, api, origin)),
                            ("claim page", lambda: check_claim_page(driver, api, origin)),
                            ("folder page", lambda: check_folder_page(driver, api, origin, upload_file)),
                            ("folder page by access", lambda: check_folder_page_access(driver, api, origin)),
                            ("copy and move", lambda: check_copy_move(driver, api, origin)),
                            ("access guard", lambda: check_access_guard(driver, api, origin))):
            try:
                check()
                print("ok - " + name)
            except Exception:
                failures += 1
                print("FAIL - " + name)
                traceback.print_exc()
                try:
                    print("page:", driver.js("return location.href + ' | ' + document.readyState + ' | ' + "
                                             "(document.getElementById('status') || {}).textContent"))
                    print("requests:", [r[:2] for r in api.requests][-15:])
                except Exception as e:
                    print("page state unavailable:", e)
    finally:
        if driver:
            driver.quit()
        driver_proc.terminate()
        try:
            driver_proc.wait(10)
        except subprocess.TimeoutExpired:
            driver_proc.kill()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
