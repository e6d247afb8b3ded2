// Small pieces the file browser's modules share: building elements from text, sizes, dates,
// file kinds, messages and JSON requests. Names are only ever set as text, never parsed as HTML.

export const $ = (id) => document.getElementById(id);

export function el(tag, attrs, children) {
  const node = document.createElement(tag);
  if (attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "text") node.textContent = value;
      else if (key === "className") node.className = value;
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? "" : String(value));
    }
  }
  for (const child of children || []) node.append(child);
  return node;
}

export function baseName(path) {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || trimmed;
}

export function extensionOf(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot).toLowerCase() : "";
}

export function formatSize(bytes) {
  if (!Number.isFinite(bytes) || bytes < 0) return "";
  if (bytes < 1000) return bytes + " B";
  if (bytes < 1e6) return (bytes / 1e3).toFixed(1) + " KB";
  if (bytes < 1e9) return (bytes / 1e6).toFixed(1) + " MB";
  return (bytes / 1e9).toFixed(1) + " GB";
}

export function formatDate(ms) {
  if (!Number.isFinite(ms)) return "";
  const when = new Date(ms);
  const days = Math.trunc((Date.now() - ms) / 86400000);
  if (days === 0) {
    const h = when.getHours() % 12 || 12;
    const m = String(when.getMinutes()).padStart(2, "0");
    return "Today " + h + ":" + m + (when.getHours() < 12 ? " AM" : " PM");
  }
  if (days === 1) return "Yesterday";
  if (days > 1 && days < 7) return days + " days ago";
  return when.getFullYear() + "-" + String(when.getMonth() + 1).padStart(2, "0") + "-" +
    String(when.getDate()).padStart(2, "0");
}

// The server writes local times without a zone ("2024-05-01T10:00:00.000"), which Date reads
// as local time; epoch milliseconds pass through.
export function toMillis(value) {
  if (typeof value === "number") return value;
  if (typeof value === "string") {
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? NaN : ms;
  }
  return NaN;
}

const KINDS = [
  { kind: "image", icon: "🖼️", ext: [".jpg", ".jpeg", ".png", ".gif", ".bmp", ".heic", ".heif", ".webp"] },
  { kind: "video", icon: "🎥", ext: [".mp4", ".avi", ".mkv", ".mov", ".wmv", ".flv", ".webm", ".m4v", ".3gp", ".ogv", ".mpg", ".mpeg"] },
  { kind: "audio", icon: "🎵", ext: [".mp3", ".wav", ".m4a", ".flac", ".aac", ".ogg", ".opus"] },
  { kind: "pdf", icon: "📕", ext: [".pdf"] },
  { kind: "apk", icon: "📱", ext: [".apk"] },
  { kind: "document", icon: "📝", ext: [".txt", ".doc", ".docx"] },
  { kind: "archive", icon: "📦", ext: [".zip", ".rar", ".7z"] },
];

export function kindOf(name) {
  const ext = extensionOf(name);
  for (const entry of KINDS) if (entry.ext.includes(ext)) return entry;
  return { kind: "file", icon: "📄", ext: [] };
}

export function toast(message, isError) {
  const node = el("div", { className: "toast" + (isError ? " error" : ""), text: message });
  $("toasts").append(node);
  setTimeout(() => node.remove(), isError ? 6000 : 3500);
}

// A JSON answer, or an Error whose message is the server's own words when it gave any.
export async function request(url, options) {
  const response = await fetch(url, Object.assign({ credentials: "same-origin", cache: "no-store" }, options));
  // A refusal by the gate means this browser's access changed: the page's guard finds out how.
  if (window.VelkAccess) window.VelkAccess.answered(response);
  const text = await response.text();
  let body = null;
  try { body = text ? JSON.parse(text) : null; } catch (e) { body = null; }
  if (!response.ok || (body && body.success === false)) {
    const words = body && (body.error || body.message) ? (body.error || body.message) : (text.trim() || response.statusText);
    const error = new Error(words || "Request failed (" + response.status + ")");
    error.status = response.status;
    // Routes that work item by item say which items went through even when some did not.
    error.body = body;
    throw error;
  }
  return body;
}

export function postJson(url, body, method) {
  return request(url, { method: method || "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}
