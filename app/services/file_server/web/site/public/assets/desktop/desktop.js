// The desktop page: the computer's places as icons, each opening a window that lists a folder
// through the server's routes below /desktop. Windows move by their title bar and show in the
// taskbar. Names from the disk are set as text, never parsed as HTML.
(function () {
  "use strict";
  var HOST = window.VELK_HOST || {};
  var ROOT = typeof HOST.rootPath === "string" ? HOST.rootPath : "/";
  var windows = [];
  var topZ = 10;

  function $(id) { return document.getElementById(id); }
  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (key) {
      var value = attrs[key];
      if (key === "text") node.textContent = value;
      else if (key === "className") node.className = value;
      else if (key.indexOf("on") === 0) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, String(value));
    });
    (children || []).forEach(function (child) { node.append(child); });
    return node;
  }
  function sizeText(bytes) {
    if (!isFinite(bytes)) return "";
    if (bytes < 1000) return bytes + " B";
    if (bytes < 1e6) return (bytes / 1e3).toFixed(1) + " KB";
    if (bytes < 1e9) return (bytes / 1e6).toFixed(1) + " MB";
    return (bytes / 1e9).toFixed(1) + " GB";
  }
  function baseName(path) {
    var trimmed = path.replace(/\/+$/, "");
    return trimmed.slice(trimmed.lastIndexOf("/") + 1) || trimmed;
  }
  function json(url) {
    return fetch(url, { credentials: "same-origin", cache: "no-store" }).then(function (response) {
      // A refusal by the gate means this browser's access changed: the page's guard finds out how.
      if (window.VelkAccess) window.VelkAccess.answered(response);
      if (!response.ok) return response.text().then(function (text) { throw new Error(text.trim() || response.statusText); });
      return response.json();
    });
  }

  function places() {
    var list = [{ name: "Home", path: ROOT }];
    (Array.isArray(HOST.places) ? HOST.places : []).forEach(function (place) {
      if (place && typeof place.path === "string" && typeof place.name === "string") list.push(place);
    });
    if (typeof HOST.receivedPath === "string") list.push({ name: "Received", path: HOST.receivedPath });
    return list;
  }

  function focus(win) {
    topZ += 1;
    win.node.style.zIndex = String(topZ);
  }

  function closeWindow(win) {
    win.node.remove();
    win.tab.remove();
    windows = windows.filter(function (other) { return other !== win; });
  }

  function dragBy(win, handle) {
    handle.addEventListener("pointerdown", function (down) {
      if (down.target.closest("button")) return;
      var startX = down.clientX - win.node.offsetLeft;
      var startY = down.clientY - win.node.offsetTop;
      handle.setPointerCapture(down.pointerId);
      function move(event) {
        win.node.style.left = Math.max(0, event.clientX - startX) + "px";
        win.node.style.top = Math.max(0, event.clientY - startY) + "px";
      }
      function up() {
        handle.removeEventListener("pointermove", move);
        handle.removeEventListener("pointerup", up);
      }
      handle.addEventListener("pointermove", move);
      handle.addEventListener("pointerup", up);
    });
  }

  function row(win, entry) {
    var path = String(entry.path || "");
    var open = entry.isDirectory
      ? function () { list(win, path); }
      : function () { window.open("/file?path=" + encodeURIComponent(path), "_blank", "noopener"); };
    return el("li", { className: "row" }, [
      el("span", { "aria-hidden": "true", text: entry.isDirectory ? "📁" : "📄" }),
      el("button", { type: "button", className: "name", text: entry.name, ondblclick: open, onkeydown: function (event) { if (event.key === "Enter") open(); } }),
      el("span", { className: "facts", text: entry.isDirectory ? "" : sizeText(Number(entry.size)) }),
      entry.isDirectory ? el("span") : el("a", { href: "/download?file=" + encodeURIComponent(path), download: "", text: "Download" }),
    ]);
  }

  function list(win, path) {
    win.path = path;
    win.title.textContent = baseName(path) || "Home";
    win.tab.textContent = win.title.textContent;
    win.back.disabled = path === ROOT;
    win.status.textContent = "Loading…";
    win.rows.replaceChildren();
    json("/desktop/files?path=" + encodeURIComponent(path)).then(function (answer) {
      var files = Array.isArray(answer && answer.files) ? answer.files : [];
      files.forEach(function (entry) { win.rows.append(row(win, entry)); });
      win.status.textContent = answer && answer.error ? answer.error : (files.length ? files.length + " items" : "Empty folder");
    }).catch(function (error) {
      win.status.textContent = "Could not list this folder: " + error.message;
    });
  }

  function openWindow(path) {
    var win = { path: path };
    win.title = el("span", { className: "title" });
    win.back = el("button", { type: "button", text: "Back", onclick: function () {
      var cut = win.path.replace(/\/+$/, "").lastIndexOf("/");
      list(win, cut > 0 && win.path !== ROOT ? win.path.slice(0, cut) : ROOT);
    } });
    var close = el("button", { type: "button", "aria-label": "Close", text: "✕", onclick: function () { closeWindow(win); } });
    var bar = el("div", { className: "titlebar" }, [win.back, win.title, close]);
    win.rows = el("ul", { className: "rows" });
    win.status = el("p", { className: "status", role: "status" });
    win.node = el("section", { className: "window", role: "dialog", "aria-label": "Folder" }, [bar, win.rows, win.status]);
    var offset = 40 + (windows.length % 6) * 28;
    win.node.style.left = (140 + offset) + "px";
    win.node.style.top = offset + "px";
    win.node.addEventListener("pointerdown", function () { focus(win); });
    win.tab = el("button", { type: "button", onclick: function () { focus(win); } });
    dragBy(win, bar);
    $("windows").append(win.node);
    $("openWindows").append(win.tab);
    windows.push(win);
    focus(win);
    list(win, path);
  }

  function showIcons() {
    places().forEach(function (place) {
      var open = function () { openWindow(place.path); };
      $("icons").append(el("li", {}, [el("button", { type: "button", className: "icon", ondblclick: open,
        onkeydown: function (event) { if (event.key === "Enter") open(); } }, [
        el("span", { className: "glyph", "aria-hidden": "true", text: place.name === "Home" ? "🏠" : "📁" }),
        el("span", { text: place.name }),
      ])]));
    });
  }

  function refreshStorage() {
    json("/desktop/storage-info").then(function (info) {
      $("device").textContent = typeof info.deviceName === "string" ? info.deviceName : "";
      $("usage").textContent = info.freeFormatted ? info.freeFormatted + " free of " + info.totalFormatted : "";
    }).catch(function () {
      $("usage").textContent = "Not connected";
    });
  }

  // The choice between this page and the Files view is remembered in this browser.
  $("filesView").addEventListener("click", function () {
    try { localStorage.setItem("pv_view", "files"); } catch (e) { /* private mode: not remembered */ }
  });
  try { localStorage.setItem("pv_view", "desktop"); } catch (e) { /* private mode: not remembered */ }

  showIcons();
  refreshStorage();
  setInterval(refreshStorage, 10000);
})();
