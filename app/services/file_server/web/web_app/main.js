// The browser application: one page whose own addresses name what it shows
// ("/app/" the storage root, "/app/files?path=…" a folder, "/app/recent" the files changed
// lately, "/app/devices" the devices connected to this computer and
// "/app/device?id=…&path=…" a folder of one of them). It reads the server's JSON routes only;
// names from the disk and from devices are set as text.
import { SoundListener } from "/app/sound.js";

const HOME = "/app/";

const $ = (id) => document.getElementById(id);

function el(tag, attrs, children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key === "text") node.textContent = value;
    else if (key === "className") node.className = value;
    else node.setAttribute(key, String(value));
  }
  for (const child of children || []) node.append(child);
  return node;
}

async function json(url) {
  const response = await fetch(url, { credentials: "same-origin", cache: "no-store" });
  if (!response.ok) {
    const text = (await response.text()).trim();
    let message = text || response.statusText;
    try {
      const answer = JSON.parse(text);
      if (answer && typeof answer.error === "string") message = answer.error;
    } catch (ignored) {
      // Not JSON: the text stands.
    }
    throw new Error(message);
  }
  return response.json();
}

function sizeText(bytes) {
  if (!Number.isFinite(bytes)) return "";
  if (bytes < 1000) return bytes + " B";
  if (bytes < 1e6) return (bytes / 1e3).toFixed(1) + " KB";
  if (bytes < 1e9) return (bytes / 1e6).toFixed(1) + " MB";
  return (bytes / 1e9).toFixed(1) + " GB";
}

function folderLink(path) {
  return HOME + "files?path=" + encodeURIComponent(path);
}

// The devices this browser may copy files to; asked once, empty for a browser that only views.
let copyTargets = [];

async function send(url, body) {
  const response = await fetch(url, {
    method: "POST", credentials: "same-origin", cache: "no-store",
    headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
  });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok || answer.success === false) throw new Error(answer.error || response.statusText);
  return answer;
}

// Lets the person choose a folder of the device to copy into, from the folders this computer may
// see there; answers the folder, or null when they closed the picker.
function pickDeviceFolder(target) {
  const dialog = $("picker");
  let chosen = "/";
  let asked = 0;
  async function open(path) {
    const mine = ++asked;
    $("picker-status").textContent = "Loading…";
    $("picker-folders").replaceChildren();
    $("picker-here").disabled = true;
    $("picker-up").disabled = true;
    try {
      const listing = await json("/api/peer-folders?device=" + encodeURIComponent(target.id) +
        "&path=" + encodeURIComponent(path));
      if (mine !== asked) return;
      chosen = String(listing.path);
      const crumbs = Array.isArray(listing.crumbs) ? listing.crumbs : [];
      $("picker-crumbs").replaceChildren(...crumbs.flatMap((crumb, index) => {
        const link = el("button", { type: "button", className: "crumb", text: String(crumb.name) });
        link.addEventListener("click", () => open(String(crumb.path)));
        return index ? [" › ", link] : [link];
      }));
      const folders = Array.isArray(listing.folders) ? listing.folders : [];
      $("picker-folders").replaceChildren(...folders.map((folder) => {
        const button = el("button", { type: "button", className: "folder-row" }, [
          el("span", { "aria-hidden": "true", text: "📁 " }), String(folder.name),
        ]);
        button.addEventListener("click", () => open(String(folder.path)));
        return el("li", {}, [button]);
      }));
      $("picker-up").disabled = listing.parent === null || listing.parent === undefined;
      $("picker-up").onclick = () => open(String(listing.parent));
      $("picker-here").disabled = !listing.canAdd;
      $("picker-status").textContent = listing.canAdd
        ? (folders.length ? "" : "No folders inside")
        : "Pick a folder " + target.name + " shared to copy into";
    } catch (error) {
      if (mine === asked) $("picker-status").textContent = error.message;
    }
  }
  $("picker-title").textContent = "Copy to " + target.name;
  return new Promise((resolve) => {
    $("picker-here").onclick = () => dialog.close("here");
    $("picker-cancel").onclick = () => dialog.close("cancel");
    dialog.onclose = () => resolve(dialog.returnValue === "here" ? chosen : null);
    dialog.returnValue = "";
    dialog.showModal();
    open("/");
  });
}

// Copies one file to a device (into a folder chosen there, or its Received folder) and shows
// the job's progress until it ends.
async function copyToDevice(path, target) {
  const status = $("status");
  try {
    let folder = null;
    if (target.mode === "folder") {
      folder = await pickDeviceFolder(target);
      if (folder === null) return;
    }
    let job = await send("/api/copy-to-peer", { paths: [path], device: target.id, folder });
    while (!job.finished) {
      status.textContent = job.message;
      await new Promise((resume) => setTimeout(resume, 1000));
      job = await json("/api/copy-to-peer/status?id=" + encodeURIComponent(job.id));
    }
    status.textContent = job.message;
  } catch (error) {
    status.textContent = error.message;
  }
}

function copyControl(path) {
  if (!copyTargets.length) return [];
  const picker = el("select", { "aria-label": "Copy to a device" }, [
    el("option", { value: "", text: "Copy to…" }),
    ...copyTargets.map((target, index) => el("option", { value: String(index), text: String(target.name) })),
  ]);
  picker.addEventListener("change", () => {
    const target = copyTargets[Number(picker.value)];
    picker.value = "";
    if (target) copyToDevice(path, target);
  });
  return [picker];
}

function fileTile(entry) {
  const path = String(entry.fullPath || entry.path || "");
  const picture = typeof entry.thumbnail === "string" && entry.thumbnail.startsWith("/thumbnail?")
    ? el("img", { src: entry.thumbnail, alt: "", loading: "lazy" })
    : el("span", { className: "icon", "aria-hidden": "true", text: "📄" });
  return el("li", { className: "tile" }, [
    el("a", { href: "/download?file=" + encodeURIComponent(path), download: "" }, [
      picture, el("span", { className: "name", text: entry.name }),
      el("span", { className: "facts", text: sizeText(Number(entry.size)) }),
    ]),
    ...copyControl(path),
  ]);
}

function folderTile(entry) {
  return el("li", { className: "tile folder" }, [
    el("a", { href: folderLink(entry.path), "data-route": "" }, [
      el("span", { className: "icon", "aria-hidden": "true", text: "📁" }),
      el("span", { className: "name", text: entry.name }),
    ]),
  ]);
}

function show(entries, status) {
  const grid = $("grid");
  grid.replaceChildren(...entries.map((e) => (e.isDirectory ? folderTile(e) : fileTile(e))));
  $("status").textContent = status;
}

function crumbs(root, path) {
  const nav = $("crumbs");
  nav.replaceChildren(el("a", { href: HOME, "data-route": "", text: "Home" }));
  const below = path.startsWith(root) ? path.slice(root.length) : "";
  let walked = root.replace(/\/+$/, "");
  for (const part of below.split("/").filter(Boolean)) {
    walked += "/" + part;
    nav.append(" › ", el("a", { href: folderLink(walked), "data-route": "", text: part }));
  }
}

const DEVICE_VIEWS = { "/app/devices": "devices", "/app/device": "devices" };

function deviceLink(id, path) {
  return HOME + "device?id=" + encodeURIComponent(id) + "&path=" + encodeURIComponent(path);
}

// One of a device's routes through this computer ("hello", "list", "file").
function deviceApi(id, route, path) {
  const base = "/peer-api/d/" + encodeURIComponent(id) + "/" + route;
  return path === undefined ? base : base + "?path=" + encodeURIComponent(path);
}

function baseName(path) {
  const parts = path.split("/").filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

// A device's owner decides whether this browser may look at it through this computer: until
// then its answers say "waiting", and the page asks again every two seconds for a while.
async function deviceJson(url) {
  for (let tries = 0; ; tries++) {
    try {
      return await json(url);
    } catch (error) {
      if (error.message !== "waiting" || tries >= 60) throw error;
      $("status").textContent = "Waiting for the device's owner to allow this browser…";
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
  }
}

async function renderDevices() {
  $("crumbs").replaceChildren();
  const answer = await json("/peer-api/devices");
  const devices = Array.isArray(answer.devices) ? answer.devices : [];
  $("grid").replaceChildren(...devices.map((device) => {
    const facts = device.update ? "Needs a newer Parvolan" : device.online ? "Online" : "Reconnecting";
    return el("li", { className: "tile device" }, [
      el("a", { href: deviceLink(String(device.id), "/"), "data-route": "" }, [
        el("span", { className: "icon", "aria-hidden": "true", text: "💻" }),
        el("span", { className: "name", text: String(device.name) }),
        el("span", { className: "facts", text: facts }),
      ]),
    ]);
  }));
  $("status").textContent = devices.length ? "" : "No devices are connected";
}

async function renderDevice(params) {
  const id = params.get("id") || "";
  const path = params.get("path") || "/";
  const nav = $("crumbs");
  nav.replaceChildren(el("a", { href: HOME + "devices", "data-route": "", text: "Devices" }));
  const hello = await deviceJson(deviceApi(id, "hello"));
  nav.append(" › ", el("a", { href: deviceLink(id, "/"), "data-route": "", text: String(hello.name) }));
  let walked = "";
  for (const part of path.split("/").filter(Boolean)) {
    walked += "/" + part;
    nav.append(" › ", el("a", { href: deviceLink(id, walked), "data-route": "", text: part }));
  }
  const answer = await deviceJson(deviceApi(id, "list", path));
  const entries = Array.isArray(answer.entries) ? answer.entries : [];
  $("grid").replaceChildren(...entries.map((entry) => {
    const entryPath = String(entry.path);
    if (entry.directory) {
      return el("li", { className: "tile folder" }, [
        el("a", { href: deviceLink(id, entryPath), "data-route": "" }, [
          el("span", { className: "icon", "aria-hidden": "true", text: "📁" }),
          el("span", { className: "name", text: baseName(entryPath) }),
        ]),
      ]);
    }
    return el("li", { className: "tile" }, [
      el("a", { href: deviceApi(id, "file", entryPath) + "&download=1", download: "" }, [
        el("span", { className: "icon", "aria-hidden": "true", text: "📄" }),
        el("span", { className: "name", text: baseName(entryPath) }),
        el("span", { className: "facts", text: sizeText(Number(entry.size)) }),
      ]),
    ]);
  }));
  $("status").textContent = entries.length ? "" : "Empty folder";
}

let root = "";
async function render() {
  const view = DEVICE_VIEWS[location.pathname] || (location.pathname === "/app/recent" ? "recent" : "files");
  for (const tab of document.querySelectorAll("[data-view]")) tab.toggleAttribute("aria-current", tab.dataset.view === view);
  $("status").textContent = "Loading…";
  try {
    if (location.pathname === "/app/devices") {
      await renderDevices();
      return;
    }
    if (location.pathname === "/app/device") {
      await renderDevice(new URLSearchParams(location.search));
      return;
    }
    if (view === "recent") {
      $("crumbs").replaceChildren();
      const answer = await json("/recent-files");
      const files = Array.isArray(answer.files) ? answer.files : [];
      show(files, files.length ? "Changed in the last 30 days" : "No files changed in the last 30 days");
      return;
    }
    const path = new URLSearchParams(location.search).get("path") || root;
    crumbs(root, path);
    const answer = await json("/files?path=" + encodeURIComponent(path));
    const files = Array.isArray(answer.files) ? answer.files : [];
    show(files, answer.error || (files.length ? "" : "Empty folder"));
  } catch (error) {
    const refused = error.message === "denied" ? "The device's owner did not allow this browser" : error.message;
    show([], "Could not load: " + refused);
  }
}

document.addEventListener("click", (event) => {
  const link = event.target.closest("a[data-route], a[data-view]");
  if (!link || event.ctrlKey || event.metaKey || event.shiftKey) return;
  event.preventDefault();
  history.pushState(null, "", link.getAttribute("href"));
  render();
});
window.addEventListener("popstate", render);

// The bar's sound control: listen to this computer's sound here, or stop. Hidden in a browser
// that cannot open the socket or play what comes through it.
function soundControl() {
  if (!window.WebSocket || !window.AudioContext) return;
  const section = $("sound");
  const toggle = $("sound-toggle");
  const listener = new SoundListener((state, text) => {
    section.dataset.state = state;
    toggle.textContent = listener.active ? "Stop" : "Listen to this computer";
    $("sound-status").textContent = text;
  });
  toggle.addEventListener("click", () => (listener.active ? listener.stop() : listener.start()));
  // A page that goes, or is put away in the browser's cache, lets go of the sound.
  window.addEventListener("pagehide", () => listener.stop());
  section.hidden = false;
}

async function start() {
  soundControl();
  try {
    const storage = await json("/storage-info");
    $("device").textContent = typeof storage.deviceName === "string" ? storage.deviceName : "";
  } catch (error) {
    $("device").textContent = "";
  }
  try {
    const targets = await json("/api/peer-targets");
    copyTargets = targets.canCopy && Array.isArray(targets.devices) ? targets.devices : [];
  } catch (error) {
    copyTargets = [];
  }
  try {
    const host = await json("/api/storage");
    root = typeof host.rootPath === "string" ? host.rootPath : "";
  } catch (error) {
    root = "";
  }
  render();
}

start();
