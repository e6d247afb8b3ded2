// The page's two dialogs: asking for one name, and confirming a deletion.
import { $ } from "./util.js";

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
