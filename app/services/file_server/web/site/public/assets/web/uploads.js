// Uploads in chunks of 2 MiB, a few at a time, each chunk sent again after a failure.
import { $, el, request, postJson } from "./util.js";

const CHUNK_SIZE = 2 * 1024 * 1024;
const CHUNKS_AT_ONCE = 6;
const CHUNK_TRIES = 5;

// The same file into the same folder always gets the same id, so chunks sent again after a
// broken connection (or a reload within the server's idle time) join the upload already begun.
async function uploadIdFor(file, folder) {
  const text = [folder, file.name, file.size, file.lastModified].join("\u0000");
  if (window.crypto && crypto.subtle) {
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
    return Array.from(new Uint8Array(digest).slice(0, 16), (b) => b.toString(16).padStart(2, "0")).join("");
  }
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return "u" + (h >>> 0).toString(16) + "-" + file.size.toString(16);
}

function uploadRow(file) {
  const label = el("span", { text: file.name });
  const info = el("span", { className: "muted small", text: "Waiting" });
  const bar = el("progress", { max: "100", value: "0", "aria-label": "Upload of " + file.name });
  const row = el("div", { className: "upload-row" }, [label, info, bar]);
  $("uploads").hidden = false;
  $("uploads").append(row);
  return { row, info, bar };
}

async function sendChunk(file, folder, uploadId, index, total) {
  const start = index * CHUNK_SIZE;
  const form = new FormData();
  form.append("path", folder);
  form.append("uploadId", uploadId);
  form.append("chunkIndex", String(index));
  form.append("totalChunks", String(total));
  form.append("originalSize", String(file.size));
  form.append("file", file.slice(start, Math.min(file.size, start + CHUNK_SIZE)), file.name);
  let lastError = null;
  for (let attempt = 0; attempt < CHUNK_TRIES; attempt++) {
    try {
      return await request("/upload-chunk", { method: "POST", body: form });
    } catch (error) {
      lastError = error;
      // Refusals (bad name, no room, no right) will not change on a second try.
      if (error.status && error.status >= 400 && error.status < 500 && error.status !== 408 && error.status !== 429) break;
      await new Promise((r) => setTimeout(r, 500 * Math.pow(2, attempt)));
    }
  }
  throw lastError;
}

export async function uploadFile(file, folder) {
  const ui = uploadRow(file);
  const total = Math.max(1, Math.ceil(file.size / CHUNK_SIZE));
  const uploadId = await uploadIdFor(file, folder);
  let next = 0, done = 0, failed = null;
  const worker = async () => {
    while (failed === null && next < total) {
      const index = next++;
      try {
        await sendChunk(file, folder, uploadId, index, total);
        done += 1;
        ui.bar.value = Math.round((done / total) * 100);
        ui.info.textContent = ui.bar.value + "%";
      } catch (error) {
        failed = error;
      }
    }
  };
  const workers = [];
  for (let i = 0; i < Math.min(CHUNKS_AT_ONCE, total); i++) workers.push(worker());
  await Promise.all(workers);
  if (failed) {
    ui.info.textContent = "Failed: " + failed.message;
    postJson("/cleanup-chunks", { fileName: file.name, path: folder, uploadId }).catch(() => {});
    return false;
  }
  ui.info.textContent = "Done";
  setTimeout(() => { ui.row.remove(); if (!$("uploads").children.length) $("uploads").hidden = true; }, 4000);
  return true;
}
