// The file browser page: lists one folder of the computer and lets an allowed browser search,
// preview and download, and one allowed to edit also upload, copy, move, rename, delete and make
// folders, through the server's JSON routes.
// Names from the disk are only ever set as text (textContent, attributes through the DOM), never
// parsed as HTML, so a file called "<img onerror=…>" stays a name.
import { $, el, baseName, extensionOf, formatSize, formatDate, toMillis, kindOf, toast, request, postJson } from "./util.js";
import { askName, confirmDelete, pickFolder } from "./dialogs.js";
import { uploadFile } from "./uploads.js";
import { refreshStorage, watchStorage } from "./storage.js";

const HOST = window.VELK_HOST || {};
const ROOT = typeof HOST.rootPath === "string" ? HOST.rootPath : "/";
const METADATA_BATCH = 20;
const METADATA_GAP_MS = 200;
const SEARCH_DELAY_MS = 500;

const params = new URLSearchParams(location.search);
const currentPath = typeof window.VELK_PATH === "string" && window.VELK_PATH ? window.VELK_PATH : ROOT;
const searchParam = params.get("search") || "";

// `canEdit` stays false until the server says this browser may change files, so a browser the
// owner allowed only to view is never offered a change the server would refuse.
const state = { entries: [], view: "folder", selected: new Set(), sort: "name-asc", canEdit: false };

function browseUrl(path) {
  let url = "/browse?path=" + encodeURIComponent(path);
  if (searchParam) url += "&search=" + encodeURIComponent(searchParam);
  return url;
}

// ---- breadcrumbs and search scope ---------------------------------------------------------

function renderCrumbs() {
  const crumbs = $("crumbs");
  crumbs.replaceChildren();
  const rootTrimmed = ROOT.replace(/\/+$/, "");
  const below = currentPath.startsWith(rootTrimmed) ? currentPath.slice(rootTrimmed.length) : "";
  const parts = below.split("/").filter(Boolean);
  const home = parts.length === 0 && state.view === "folder"
    ? el("span", { "aria-current": "page", text: "🏠 Home" })
    : el("a", { href: browseUrl(ROOT), text: "🏠 Home" });
  crumbs.append(home);
  let path = rootTrimmed;
  parts.forEach((part, index) => {
    path += "/" + part;
    crumbs.append(el("span", { className: "sep", "aria-hidden": "true", text: ">" }));
    if (index === parts.length - 1 && state.view === "folder") crumbs.append(el("span", { "aria-current": "page", text: part }));
    else crumbs.append(el("a", { href: browseUrl(path), text: part }));
  });
  if (state.view !== "folder") {
    crumbs.append(el("span", { className: "sep", "aria-hidden": "true", text: ">" }));
    crumbs.append(el("span", { "aria-current": "page", text: state.view === "recent" ? "Recent Files" : "Search results" }));
  }
  const folderName = parts.length ? parts[parts.length - 1] : "Home";
  $("scopeFolder").textContent = "In " + folderName;
}

// ---- listing ------------------------------------------------------------------------------

function sortEntries(entries) {
  const [key, order] = state.sort.split("-");
  const sign = order === "desc" ? -1 : 1;
  const byName = (a, b) => a.name.toLowerCase() < b.name.toLowerCase() ? -1 : a.name.toLowerCase() > b.name.toLowerCase() ? 1 : 0;
  return entries.slice().sort((a, b) => {
    if (a.isDirectory !== b.isDirectory) return a.isDirectory ? -1 : 1;
    let diff = 0;
    if (key === "modified") diff = (a.modified || 0) - (b.modified || 0);
    else if (key === "size") diff = (a.size || 0) - (b.size || 0);
    if (diff === 0) diff = byName(a, b);
    return sign * diff;
  });
}

function normalise(raw) {
  return {
    name: typeof raw.name === "string" ? raw.name : baseName(String(raw.path || "")),
    path: String(raw.fullPath || raw.path || ""),
    isDirectory: raw.isDirectory === true,
    size: Number(raw.size) || 0,
    modified: toMillis(raw.modified),
    thumbnail: typeof raw.thumbnail === "string" && raw.thumbnail.startsWith("/thumbnail?") ? raw.thumbnail : null,
  };
}

async function loadFolder() {
  state.view = "folder";
  setStatus("Loading…");
  try {
    const answer = await request("/files?path=" + encodeURIComponent(currentPath));
    state.entries = Array.isArray(answer && answer.files) ? answer.files.map(normalise) : [];
    setStatus(answer && answer.error ? answer.error : "");
  } catch (error) {
    state.entries = [];
    setStatus("Could not list this folder: " + error.message);
  }
  render();
}

async function loadRecent() {
  state.view = "recent";
  setStatus("Loading recent files…");
  try {
    const answer = await request("/recent-files");
    state.entries = Array.isArray(answer && answer.files) ? answer.files.map(normalise) : [];
    setStatus(state.entries.length ? "Changed in the last 30 days" : "No files changed in the last 30 days");
  } catch (error) {
    state.entries = [];
    setStatus("Could not load recent files: " + error.message);
  }
  render();
}

async function searchEverywhere(query) {
  state.view = "search";
  setStatus("Searching…");
  try {
    const answer = await request("/search-everywhere?query=" + encodeURIComponent(query));
    state.entries = Array.isArray(answer) ? answer.map(normalise) : [];
    setStatus(state.entries.length + (state.entries.length === 1 ? " file found" : " files found"));
  } catch (error) {
    state.entries = [];
    setStatus("Search failed: " + error.message);
  }
  render();
}

function setStatus(text) { $("status").textContent = text; }

function render() {
  renderCrumbs();
  const list = $("entries");
  list.replaceChildren();
  state.selected.clear();
  updateSelection();
  const query = state.view === "folder" ? $("search").value.trim().toLowerCase() : "";
  if (state.view === "folder" && currentPath === ROOT && !query) list.append(recentRow());
  let shown = 0;
  for (const entry of sortEntries(state.entries)) {
    if (query && !entry.name.toLowerCase().includes(query)) continue;
    list.append(entry.isDirectory ? folderRow(entry) : fileRow(entry));
    shown += 1;
  }
  $("empty").hidden = shown > 0 || state.view !== "folder";
  if (shown === 0 && state.view === "folder") $("empty").textContent = query ? "Nothing here matches" : "Empty folder";
  observePictures();
  queueFolderSizes();
  queueMetadata();
}

function recentRow() {
  return el("li", { className: "entry recent" }, [
    el("span"),
    el("span", { className: "pic", "aria-hidden": "true", text: "🕘" }),
    el("div", { className: "name" }, [
      el("button", { type: "button", className: "open", text: "Recent Files", onclick: () => loadRecent() }),
      el("div", { className: "facts", text: "Last 30 days" }),
    ]),
    el("span"),
    el("span"),
  ]);
}

function checkbox(entry) {
  return el("input", {
    type: "checkbox", "aria-label": "Select " + entry.name,
    onchange: (event) => {
      if (event.target.checked) state.selected.add(entry.path); else state.selected.delete(entry.path);
      updateSelection();
    },
  });
}

function moreButton(entry) {
  return el("button", {
    type: "button", className: "button more", text: "⋮", "aria-haspopup": "menu",
    "aria-label": "Actions for " + entry.name, onclick: (event) => openMenu(entry, event.currentTarget),
  });
}

function folderRow(entry) {
  const row = el("li", {
    className: "entry", "data-path": entry.path, "data-type": "folder", "data-name": entry.name,
    "data-modified": Number.isFinite(entry.modified) ? entry.modified : "", "data-kind": "folder", "data-size": "0",
  }, [
    checkbox(entry),
    el("a", { className: "pic", href: browseUrl(entry.path), tabindex: "-1", "aria-hidden": "true", text: "📁" }),
    el("div", { className: "name" }, [
      el("a", { href: browseUrl(entry.path), text: entry.name + "/" }),
      el("div", { className: "facts" }, [el("span", { text: formatDate(entry.modified) })]),
    ]),
    el("span", { className: "size folder-size", "data-folder-path": entry.path, text: "⏳ Calculating..." }),
    moreButton(entry),
  ]);
  return row;
}

function fileRow(entry) {
  const kind = kindOf(entry.name);
  const media = ["image", "video", "audio"].includes(kind.kind);
  const row = el("li", {
    className: "entry", "data-path": entry.path, "data-type": "file", "data-name": entry.name,
    "data-size": entry.size, "data-modified": Number.isFinite(entry.modified) ? entry.modified : "",
    "data-kind": extensionOf(entry.name), "data-media-type": media || kind.kind === "pdf" ? kind.kind : null,
    "data-needs-metadata": media || kind.kind === "pdf" ? "true" : null,
  });
  const pic = el("button", {
    type: "button", className: "pic", "aria-label": (previewable(entry) ? "Preview " : "Download ") + entry.name,
    onclick: () => openEntry(entry),
  }, [el("span", { "aria-hidden": "true", text: kind.icon })]);
  if (media || kind.kind === "pdf") {
    let src = "/thumbnail?file=" + encodeURIComponent(entry.path);
    if (kind.kind === "pdf") src += "&v=" + Date.now();
    pic.dataset.thumb = src;
  }
  row.append(
    checkbox(entry),
    pic,
    el("div", { className: "name" }, [
      el("button", { type: "button", className: "open", text: entry.name, onclick: () => openEntry(entry) }),
      el("div", { className: "facts" }, [
        el("span", { text: formatDate(entry.modified) }),
        state.view !== "folder" ? el("span", { text: parentOf(entry.path) }) : "",
        metadataPlaceholder(entry, kind.kind),
      ]),
    ]),
    el("span", { className: "size", text: formatSize(entry.size) }),
    moreButton(entry),
  );
  return row;
}

function metadataPlaceholder(entry, kind) {
  const words = { image: "📐 Loading...", video: "⏱️ Loading...", audio: "⏱️ Loading...", pdf: "📄 Loading..." }[kind];
  if (!words) return "";
  return el("span", { className: "meta", "data-file-type": kind, "data-file-path": entry.path, text: words });
}

// Media facts in small batches spaced apart, so a folder of photos does not flood the server.
let metadataRun = 0;
async function queueMetadata() {
  const run = ++metadataRun;
  const nodes = Array.from(document.querySelectorAll(".meta[data-file-path]"));
  for (let at = 0; at < nodes.length; at += METADATA_BATCH) {
    if (run !== metadataRun) return;
    const batch = nodes.slice(at, at + METADATA_BATCH);
    const paths = batch.map((node) => node.dataset.filePath);
    let answer = null;
    try {
      answer = await request("/metadata?files=" + encodeURIComponent(JSON.stringify(paths)));
    } catch (error) {
      answer = null;
    }
    for (const node of batch) node.textContent = describeMetadata(answer && answer[node.dataset.filePath], node.dataset.fileType);
    await new Promise((r) => setTimeout(r, METADATA_GAP_MS));
  }
}

function describeMetadata(member, kind) {
  const facts = member && member.success === true && member.metadata && typeof member.metadata === "object" ? member.metadata : null;
  if (!facts) return "";
  if (kind === "pdf") {
    const pages = Number(facts.pages) || 0;
    return pages ? "📄 " + pages + (pages === 1 ? " page" : " pages") : "";
  }
  if (typeof facts.duration === "string") return "⏱️ " + facts.duration;
  const width = Number(facts.width), height = Number(facts.height);
  if (width > 0 && height > 0) return "📐 " + width + "×" + height;
  return "";
}

function parentOf(path) {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : "/";
}

// Thumbnails load only once their row comes into view, and keep the icon when they fail.
let pictureObserver = null;
function observePictures() {
  const pics = document.querySelectorAll(".pic[data-thumb]");
  if (!("IntersectionObserver" in window)) { pics.forEach(loadPicture); return; }
  if (!pictureObserver) {
    pictureObserver = new IntersectionObserver((seen) => {
      for (const item of seen) {
        if (item.isIntersecting) { pictureObserver.unobserve(item.target); loadPicture(item.target); }
      }
    }, { rootMargin: "200px" });
  }
  pics.forEach((pic) => pictureObserver.observe(pic));
}

function loadPicture(pic) {
  const img = new Image();
  img.alt = "";
  img.decoding = "async";
  img.onload = () => pic.replaceChildren(img);
  img.src = pic.dataset.thumb;
}

// Folder sizes one at a time, so a big tree does not hold up every other request.
let sizeRun = 0;
async function queueFolderSizes() {
  const run = ++sizeRun;
  for (const node of document.querySelectorAll(".folder-size[data-folder-path]")) {
    if (run !== sizeRun) return;
    try {
      const answer = await request("/folder-size?path=" + encodeURIComponent(node.dataset.folderPath));
      const count = Number(answer && answer.fileCount) || 0;
      node.textContent = (answer && answer.formattedSize ? answer.formattedSize : "") + " · " + count + (count === 1 ? " item" : " items");
    } catch (error) {
      node.textContent = "";
    }
  }
}

// ---- selection ----------------------------------------------------------------------------

function updateSelection() {
  const count = state.selected.size;
  $("selectionBar").hidden = count === 0;
  $("selectionCount").textContent = count + " selected";
}

function selectedEntries() {
  return state.entries.filter((entry) => state.selected.has(entry.path));
}

// ---- menu ---------------------------------------------------------------------------------

let menuOwner = null;
function openMenu(entry, anchor) {
  const menu = $("menu");
  menu.replaceChildren();
  const items = [];
  if (entry.isDirectory) {
    items.push(["Open", () => { location.href = browseUrl(entry.path); }]);
    items.push(["Download folder", () => downloadItems([entry])]);
  } else {
    if (previewable(entry)) items.push(["Preview", () => openPreview(entry)]);
    items.push(["Download", () => downloadFile(entry)]);
  }
  if (state.canEdit) {
    items.push(["Copy to…", () => transferEntries([entry], false)]);
    items.push(["Move to…", () => transferEntries([entry], true)]);
    items.push(["Rename", () => renameEntry(entry)]);
    items.push(["Delete", () => deleteEntries([entry]), "danger"]);
  }
  for (const [label, action, className] of items) {
    menu.append(el("button", {
      type: "button", role: "menuitem", className: className || "", text: label,
      onclick: () => { closeMenu(); action(); },
    }));
  }
  menu.hidden = false;
  const box = anchor.getBoundingClientRect();
  const width = menu.offsetWidth, height = menu.offsetHeight;
  menu.style.left = Math.max(8, Math.min(box.right - width, innerWidth - width - 8)) + "px";
  menu.style.top = (box.bottom + height + 8 > innerHeight ? Math.max(8, box.top - height - 4) : box.bottom + 4) + "px";
  menuOwner = anchor;
  menu.querySelector("button").focus();
}

function closeMenu() {
  const menu = $("menu");
  if (menu.hidden) return;
  menu.hidden = true;
  if (menuOwner) menuOwner.focus();
  menuOwner = null;
}

function menuKeys(event) {
  const buttons = Array.from($("menu").querySelectorAll("button"));
  const at = buttons.indexOf(document.activeElement);
  if (event.key === "Escape") { event.preventDefault(); closeMenu(); }
  else if (event.key === "ArrowDown") { event.preventDefault(); buttons[(at + 1) % buttons.length].focus(); }
  else if (event.key === "ArrowUp") { event.preventDefault(); buttons[(at - 1 + buttons.length) % buttons.length].focus(); }
  else if (event.key === "Tab") closeMenu();
}

// ---- file operations ----------------------------------------------------------------------

async function renameEntry(entry) {
  const done = await askName("Rename", "New name", entry.name, (name) =>
    postJson("/api/rename", { oldPath: entry.path, newName: name }));
  if (done) { toast("Renamed to " + done); reload(); }
}

async function newFolder() {
  const done = await askName("New folder", "Folder name", "", (name) =>
    postJson("/api/create-dir", { parentPath: currentPath, dirName: name }));
  if (done) { toast("Folder " + done + " made"); reload(); }
}

async function deleteEntries(entries) {
  if (!entries.length || !(await confirmDelete(entries))) return;
  try {
    const answer = await postJson("/api/delete", { paths: entries.map((e) => e.path) }, "DELETE");
    const problems = answer && Array.isArray(answer.validationErrors) ? answer.validationErrors : [];
    if (problems.length) toast(problems.join(", "), true);
    else toast(entries.length === 1 ? "Deleted " + entries[0].name : "Deleted " + entries.length + " items");
  } catch (error) {
    toast("Could not delete: " + error.message, true);
  }
  reload();
}

// Copies or moves items into a folder the person picks. The server works item by item: the page
// says what went through and what did not, then shows the folder again (moved items leave it,
// copies made here join it).
async function transferEntries(entries, move) {
  if (!entries.length || !state.canEdit) return;
  const paths = entries.map((e) => e.path);
  const what = entries.length === 1 ? "“" + entries[0].name + "”" : entries.length + " items";
  // Moving items into the folder they lie in would only give them copy names, and the server
  // refuses a folder going into itself: the picker says so before anything is sent.
  const refuse = (folder) => {
    if (move && paths.every((path) => parentOf(path) === folder)) return "Already in this folder";
    if (entries.some((e) => e.isDirectory && (folder === e.path || folder.startsWith(e.path + "/")))) return "A folder cannot go into itself";
    return "";
  };
  const folder = await pickFolder((move ? "Move " : "Copy ") + what, move ? "Move here" : "Copy here", currentPath, ROOT, refuse);
  if (folder === null) return;
  let answer;
  try {
    answer = move
      ? await postJson("/api/move", { sourcePaths: paths, destinationPath: folder })
      : await postJson("/copy", { items: paths, destination: folder });
  } catch (error) {
    answer = error.body && typeof error.body === "object" ? error.body : { errors: [error.message] };
  }
  const through = answer[move ? "movedItems" : "copiedItems"];
  const done = Array.isArray(through) ? through.length : 0;
  const errors = Array.isArray(answer.errors) ? answer.errors.filter((e) => typeof e === "string") : [];
  if (!errors.length && typeof answer.error === "string") errors.push(answer.error);
  const where = folder === (ROOT.replace(/\/+$/, "") || "/") ? "Home" : baseName(folder);
  if (done) toast((move ? "Moved " : "Copied ") + (done === 1 ? "1 item" : done + " items") + " to " + where);
  if (errors.length) toast((move ? "Could not move: " : "Could not copy: ") + errors.join(", "), true);
  reload();
  if (!move && done) refreshStorage();
}

function reload() {
  if (state.view === "recent") loadRecent();
  else if (state.view === "search") searchEverywhere($("search").value.trim());
  else loadFolder();
}

// ---- downloads ----------------------------------------------------------------------------

function startDownload(url) {
  const link = el("a", { href: url, download: "" });
  document.body.append(link);
  link.click();
  link.remove();
}

function downloadFile(entry) {
  startDownload("/download?file=" + encodeURIComponent(entry.path));
}

// A selection or a folder: the server answers either one archive to fetch (after it is built)
// or a list of single downloads, which start one after another.
async function downloadItems(entries) {
  const body = new URLSearchParams();
  body.set("items", JSON.stringify(entries.map((e) => ({ path: e.path, name: e.name }))));
  try {
    const answer = await request("/download-multiple", {
      method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: body.toString(),
    });
    if (answer && typeof answer.zipId === "string") {
      await waitForArchive(answer.zipId);
      return;
    }
    const downloads = answer && Array.isArray(answer.downloads) ? answer.downloads : [];
    if (!downloads.length) { toast("Nothing to download"); return; }
    toast(downloads.length === 1 ? "Downloading 1 file" : "Downloading " + downloads.length + " files");
    for (const item of downloads) {
      const path = typeof item.path === "string" ? item.path : "";
      const url = typeof item.url === "string" && item.url.startsWith("/") ? item.url : "/download?file=" + encodeURIComponent(path);
      startDownload(url);
      await new Promise((r) => setTimeout(r, 400));
    }
  } catch (error) {
    toast("Could not download: " + error.message, true);
  }
}

async function waitForArchive(zipId) {
  const id = encodeURIComponent(zipId);
  toast("Packing the archive…");
  for (;;) {
    await new Promise((r) => setTimeout(r, 1000));
    const progress = await request("/zip-progress?id=" + id);
    const status = progress && progress.status;
    if (status === "completed" || status === "done" || status === "ready") {
      startDownload("/download-zip?id=" + id);
      return;
    }
    if (status === "error" || status === "failed" || status === "cancelled") {
      throw new Error(progress.error || "The archive could not be made");
    }
    setStatus("Packing " + (Number(progress && progress.processedFiles) || 0) + " of " + (Number(progress && progress.totalFiles) || 0) + " files");
  }
}

// ---- preview ------------------------------------------------------------------------------

function previewable(entry) {
  const kind = kindOf(entry.name).kind;
  return kind === "image" || kind === "video" || kind === "audio";
}

function openEntry(entry) {
  if (previewable(entry)) openPreview(entry); else downloadFile(entry);
}

let previewAt = -1;
function previewList() {
  return sortEntries(state.entries).filter((e) => !e.isDirectory && previewable(e));
}

function openPreview(entry) {
  const list = previewList();
  previewAt = list.findIndex((e) => e.path === entry.path);
  showPreview(list);
  const dialog = $("preview");
  if (!dialog.open) dialog.showModal();
  $("previewClose").focus();
}

function showPreview(list) {
  const entry = list[previewAt];
  if (!entry) return;
  const stage = $("previewStage");
  const source = "/file?path=" + encodeURIComponent(entry.path);
  const kind = kindOf(entry.name).kind;
  let media;
  if (kind === "image") media = el("img", { src: source, alt: entry.name });
  else if (kind === "video") media = el("video", { src: source, controls: true, preload: "metadata" });
  else media = el("audio", { src: source, controls: true, preload: "metadata" });
  stage.replaceChildren(media);
  $("previewName").textContent = entry.name;
  $("previewDownload").href = "/download?file=" + encodeURIComponent(entry.path);
  $("previewPrev").disabled = previewAt <= 0;
  $("previewNext").disabled = previewAt >= list.length - 1;
}

function stepPreview(by) {
  const list = previewList();
  const next = previewAt + by;
  if (next < 0 || next >= list.length) return;
  previewAt = next;
  showPreview(list);
}

// ---- uploads ------------------------------------------------------------------------------

async function uploadFiles(files) {
  if (!files.length || !state.canEdit) return;
  const folder = currentPath;
  let ok = 0;
  for (const file of files) if (await uploadFile(file, folder)) ok += 1;
  if (ok) toast(ok === 1 ? "Uploaded 1 file" : "Uploaded " + ok + " files");
  if (ok < files.length) toast((files.length - ok) + " upload(s) failed", true);
  reload();
  refreshStorage();
}

// ---- what this browser may do -------------------------------------------------------------

// The page's access guard asks the gate which access the owner gave this browser, and asks again
// while the page is open; until it answers, and on any answer other than "edit", the page stays
// read-only.
function watchAccess() {
  if (window.VelkAccess) window.VelkAccess.watch((permission) => applyAccess(permission === "edit"));
}

function applyAccess(canEdit) {
  state.canEdit = canEdit;
  document.body.dataset.access = canEdit ? "edit" : "view";
  for (const control of document.querySelectorAll("[data-needs-edit]")) control.hidden = !canEdit;
  if (!canEdit) closeMenu();
}

// ---- storage box and connection watch ------------------------------------------------------

// ---- wiring -------------------------------------------------------------------------------

function scope() {
  const checked = document.querySelector("input[name=scope]:checked");
  return checked ? checked.value : "folder";
}

function wire() {
  let searchTimer = null;
  const runSearch = () => {
    const query = $("search").value.trim();
    if (scope() === "everywhere" && query) searchEverywhere(query);
    else if (state.view !== "folder") loadFolder();
    else render();
  };
  $("search").addEventListener("input", () => { clearTimeout(searchTimer); searchTimer = setTimeout(runSearch, SEARCH_DELAY_MS); });
  $("searchForm").addEventListener("submit", (event) => { event.preventDefault(); clearTimeout(searchTimer); runSearch(); });
  document.querySelectorAll("input[name=scope]").forEach((radio) => radio.addEventListener("change", runSearch));
  $("sort").addEventListener("change", () => { state.sort = $("sort").value; render(); });
  $("newFolder").addEventListener("click", newFolder);
  $("uploadButton").addEventListener("click", () => $("uploadInput").click());
  $("uploadInput").addEventListener("change", () => { const files = Array.from($("uploadInput").files); $("uploadInput").value = ""; uploadFiles(files); });
  $("downloadSelected").addEventListener("click", () => downloadItems(selectedEntries()));
  $("deleteSelected").addEventListener("click", () => deleteEntries(selectedEntries()));
  $("copySelected").addEventListener("click", () => transferEntries(selectedEntries(), false));
  $("moveSelected").addEventListener("click", () => transferEntries(selectedEntries(), true));
  $("clearSelection").addEventListener("click", () => { document.querySelectorAll(".entry input[type=checkbox]").forEach((c) => { c.checked = false; }); state.selected.clear(); updateSelection(); });
  $("menu").addEventListener("keydown", menuKeys);
  document.addEventListener("click", (event) => { if (!$("menu").hidden && !$("menu").contains(event.target) && event.target !== menuOwner) closeMenu(); });
  $("previewClose").addEventListener("click", () => $("preview").close());
  $("previewPrev").addEventListener("click", () => stepPreview(-1));
  $("previewNext").addEventListener("click", () => stepPreview(1));
  $("preview").addEventListener("close", () => $("previewStage").replaceChildren());
  $("preview").addEventListener("keydown", (event) => {
    if (event.key === "ArrowLeft") stepPreview(-1);
    else if (event.key === "ArrowRight") stepPreview(1);
  });
  $("logo").addEventListener("error", function () { this.hidden = true; });
  // Files dropped anywhere on the page go into the folder shown.
  let dragDepth = 0;
  document.addEventListener("dragenter", (event) => { if (state.canEdit && event.dataTransfer && Array.from(event.dataTransfer.types).includes("Files")) { dragDepth += 1; $("dropHint").hidden = false; } });
  document.addEventListener("dragleave", () => { dragDepth = Math.max(0, dragDepth - 1); if (!dragDepth) $("dropHint").hidden = true; });
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    dragDepth = 0;
    $("dropHint").hidden = true;
    if (state.canEdit && event.dataTransfer && event.dataTransfer.files.length) uploadFiles(Array.from(event.dataTransfer.files));
  });
}

function start() {
  wire();
  if (searchParam) $("search").value = searchParam;
  watchAccess();
  loadFolder();
  watchStorage();
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
