// The storage box, and the watch that tells when the computer can no longer be reached.
import { $, request } from "./util.js";

const STORAGE_EVERY_MS = 3000;
const STORAGE_RECOVER_MS = 2000;
const STORAGE_FAILURES = 5;

let storageFailures = 0;
export async function refreshStorage() {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 3000);
  try {
    const info = await request("/storage-info", { signal: controller.signal });
    storageFailures = 0;
    if (info && (info.disconnected === true || info.blocked === true)) { location.replace("/"); return; }
    $("disconnected").hidden = true;
    showStorage(info || {});
  } catch (error) {
    storageFailures += 1;
    if (storageFailures >= STORAGE_FAILURES) $("disconnected").hidden = false;
  } finally {
    clearTimeout(timer);
  }
}

function showStorage(info) {
  $("deviceName").textContent = typeof info.deviceName === "string" ? info.deviceName : "";
  const network = typeof info.networkName === "string" ? info.networkName : "";
  const battery = Number(info.batteryPercentage) > 0 ? " · 🔋 " + Number(info.batteryPercentage) + "%" : "";
  $("networkName").textContent = (network ? "· " + network : "") + battery;
  const percent = Math.max(0, Math.min(100, Number(info.percentUsed) || 0));
  $("usageFill").style.width = percent + "%";
  $("usageBar").setAttribute("aria-valuenow", String(percent));
  const used = info.usedFormatted || "", free = info.freeFormatted || "", total = info.totalFormatted || "";
  $("usageText").textContent = used ? used + " used · " + free + " free · " + total : "";
}

export function watchStorage() {
  const tick = async () => {
    await refreshStorage();
    setTimeout(tick, storageFailures >= STORAGE_FAILURES ? STORAGE_RECOVER_MS : STORAGE_EVERY_MS);
  };
  tick();
}
