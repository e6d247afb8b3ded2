// The page's dialogs: asking for one name, confirming a deletion, and picking a folder.
import { $, el, request } from "./util.js";

// Asks for one name; resolves with the name once `submit` accepts it, or null on cancel.
export function askName(title, label, initial, submit) {
  const dialog = $("textDialog");
  const input = $("textDialogInput");
  $("textDialogTitle").textContent = title;
  $("textDialogLabel").textContent = label;
  $("textDialogError").textContent = "";
  input.value = initial || "";
  return new Promise((resolve) => {
    const form = $("textDialogForm");
    const finish = (value) => {
      form.removeEventListener("submit", onSubmit);
      $("textDialogCancel").removeEventListener("click", onCancel);
      dialog.removeEventListener("cancel", onCancel);
      if (dialog.open) dialog.close();
      resolve(value);
    };
    const onCancel = (event) => { event.preventDefault(); finish(null); };
    const onSubmit = async (event) => {
      event.preventDefault();
      const name = input.value.trim();
      const problem = nameProblem(name);
      if (problem) { $("textDialogError").textContent = problem; return; }
      $("textDialogOk").disabled = true;
      try {
        await submit(name);
        finish(name);
      } catch (error) {
        $("textDialogError").textContent = error.message;
      } finally {
        $("textDialogOk").disabled = false;
      }
    };
    form.addEventListener("submit", onSubmit);
    $("textDialogCancel").addEventListener("click", onCancel);
    dialog.addEventListener("cancel", onCancel);
    dialog.showModal();
    input.focus();
    const dot = input.value.lastIndexOf(".");
    input.setSelectionRange(0, dot > 0 ? dot : input.value.length);
  });
}

// Early words for names the server would refuse anyway; the server still decides.
function nameProblem(name) {
  if (!name) return "Enter a name.";
  if (name === "." || name === "..") return "That name is not allowed.";
  if (/[\/\\\0]/.test(name)) return "A name cannot contain / or \\.";
  return "";
}

export function confirmDelete(entries) {
  const dialog = $("confirmDialog");
  $("confirmDialogTitle").textContent = entries.length === 1 ? "Delete “" + entries[0].name + "”?" : "Delete " + entries.length + " items?";
  $("confirmDialogText").textContent = "Deleted items cannot be brought back from this page.";
  return new Promise((resolve) => {
    const done = () => { dialog.removeEventListener("close", done); resolve(dialog.returnValue === "ok"); };
    dialog.returnValue = "";
    dialog.addEventListener("close", done);
    dialog.showModal();
    dialog.querySelector("button[value=cancel]").focus();
  });
}

// Asks for a folder below the storage root `root`, starting at `start`, by browsing the server's
// folder list; resolves with the chosen folder's path, or null on cancel. `refuse(path)` gives
// the reason that folder cannot be chosen (the OK button is then off), or "". Paths keep the form
// the page uses (the start joined with the names chosen), so they compare with the page's own.
export function pickFolder(title, okLabel, start, root, refuse) {
  const dialog = $("pickerDialog");
  const ok = $("pickerOk");
  const trimmedRoot = root.replace(/\/+$/, "") || "/";
  const inside = (path) => path === trimmedRoot || path.startsWith(trimmedRoot === "/" ? "/" : trimmedRoot + "/");
  let shown = inside(start) ? start.replace(/\/+$/, "") || "/" : trimmedRoot;
  let listing = 0;
  $("pickerTitle").textContent = title;
  ok.textContent = okLabel;

  const place = (path) => {
    const below = path.slice(trimmedRoot.length).split("/").filter(Boolean);
    return ["Home"].concat(below).join(" › ");
  };

  const show = async (path) => {
    const mine = ++listing;
    shown = path;
    $("pickerPlace").textContent = place(path);
    $("pickerUp").disabled = path === trimmedRoot;
    $("pickerFolders").replaceChildren();
    $("pickerEmpty").hidden = true;
    $("pickerError").textContent = "";
    ok.disabled = true;
    let folders = [];
    try {
      const answer = await request("/api/folders?path=" + encodeURIComponent(path));
      folders = Array.isArray(answer && answer.folders) ? answer.folders : [];
    } catch (error) {
      if (mine === listing) $("pickerError").textContent = error.message;
      return;
    }
    if (mine !== listing) return;
    for (const folder of folders) {
      const name = folder && typeof folder.name === "string" ? folder.name : "";
      if (!name || name === "." || name === ".." || name.includes("/")) continue;
      const child = (path === "/" ? "" : path) + "/" + name;
      $("pickerFolders").append(el("li", {}, [
        el("button", { type: "button", text: name + "/", onclick: () => show(child) }),
      ]));
    }
    $("pickerEmpty").hidden = $("pickerFolders").children.length > 0;
    const reason = refuse(path);
    $("pickerError").textContent = reason;
    ok.disabled = Boolean(reason);
  };

  return new Promise((resolve) => {
    const form = $("pickerForm");
    const up = () => {
      const cut = shown.lastIndexOf("/");
      const parent = cut > 0 ? shown.slice(0, cut) : "/";
      show(inside(parent) ? parent : trimmedRoot);
    };
    const finish = (value) => {
      listing += 1;
      form.removeEventListener("submit", onSubmit);
      $("pickerCancel").removeEventListener("click", onCancel);
      $("pickerUp").removeEventListener("click", up);
      dialog.removeEventListener("cancel", onCancel);
      if (dialog.open) dialog.close();
      resolve(value);
    };
    const onCancel = (event) => { event.preventDefault(); finish(null); };
    const onSubmit = (event) => { event.preventDefault(); if (!ok.disabled) finish(shown); };
    form.addEventListener("submit", onSubmit);
    $("pickerCancel").addEventListener("click", onCancel);
    $("pickerUp").addEventListener("click", up);
    dialog.addEventListener("cancel", onCancel);
    dialog.showModal();
    show(shown);
    $("pickerCancel").focus();
  });
}
