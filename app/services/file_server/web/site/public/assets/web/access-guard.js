// The access guard of an admitted browser's pages (the folder page and the desktop page).
// It is the pages' one way of asking the gate what the owner allowed this browser: it asks
// "/_velk/access" when the page opens (which also renews the browser's 30-day cookie), again
// each minute while the page is in view, when the page comes back into view, and whenever one of
// the page's own requests comes back refused by the gate. It tells the page "view" or "edit" so
// the page offers only what it may do. Once the gate no longer admits this browser (the owner
// disconnected or blocked it, or its token is no longer known), the page reloads: the gate then
// answers the page itself with what happened (disconnected, blocked, or a new code to approve),
// instead of the page going on with requests that all fail.
// A plain script, not a module, so that it runs first and the desktop page can carry it inline.
(function () {
  "use strict";
  if (window.VelkAccess) return;

  var CHECK_EVERY_MS = 60000;
  var RETRY_MS = 3000;
  // A page that reloaded for a lost access and was admitted again all the same (the gate and its
  // access route disagreeing) waits this long before it reloads again, so it never spins.
  var RELOAD_GAP_MS = 10000;
  var RELOAD_KEY = "pv_access_reload";
  // The gate's words on a refused request: this browser is not admitted (any more), or it may
  // only view while the page still thinks it may edit.
  var GATE_WORDS = { "approval-required": true, "blocked": true, "view-only": true };

  var permission = null; // "view" or "edit" once the gate has answered
  var listeners = [];
  var running = null;
  var timer = null;
  var leaving = false;

  function tell() {
    listeners.forEach(function (listener) {
      try { listener(permission); } catch (error) { console.error("access listener", error); }
    });
  }

  function leave() {
    if (leaving) return;
    leaving = true;
    clearTimeout(timer);
    var last = 0;
    try { last = Number(sessionStorage.getItem(RELOAD_KEY)) || 0; } catch (e) { /* storage off: no memory */ }
    var wait = Math.max(0, Math.min(RELOAD_GAP_MS, last + RELOAD_GAP_MS - Date.now()));
    document.documentElement.dataset.access = "lost";
    setTimeout(function () {
      try { sessionStorage.setItem(RELOAD_KEY, String(Date.now())); } catch (e) { /* storage off */ }
      location.reload();
    }, wait);
  }

  function schedule(delay) {
    clearTimeout(timer);
    // A hidden page is not asked for: it asks again as soon as it is shown.
    timer = setTimeout(function () { timer = null; if (!document.hidden) check(); }, delay);
  }

  // Resolves with the permission ("view", "edit", or null while the gate cannot be reached).
  function check() {
    if (leaving) return Promise.resolve(permission);
    if (running) return running;
    running = fetch("/_velk/access", { credentials: "same-origin", cache: "no-store" })
      .then(function (response) {
        // 401: no admitted browser behind this cookie; 403: blocked; 421: not this device's name.
        if (response.status === 401 || response.status === 403 || response.status === 421) return "lost";
        if (!response.ok) return "later";
        return response.json().then(function (answer) {
          var next = answer && answer.permission === "edit" ? "edit" : "view";
          if (next !== permission) {
            permission = next;
            tell();
          }
          return "known";
        });
      })
      .catch(function () { return "later"; })
      .then(function (outcome) {
        running = null;
        if (outcome === "lost") leave();
        else schedule(outcome === "later" && permission === null ? RETRY_MS : CHECK_EVERY_MS);
        return permission;
      });
    return running;
  }

  document.addEventListener("visibilitychange", function () { if (!document.hidden) check(); });
  // A page brought back from the browser's history cache may hold an access long gone.
  window.addEventListener("pageshow", function (event) { if (event.persisted) check(); });

  window.VelkAccess = {
    // Calls `listener` with "view" or "edit" once known, and again whenever it changes.
    watch: function (listener) {
      listeners.push(listener);
      if (permission) listener(permission);
    },
    // The page hands in the answers to its own requests; a refusal by the gate is checked at once.
    answered: function (response) {
      if (!response || (response.status !== 401 && response.status !== 403)) return;
      var word = response.headers && response.headers.get("x-velk-access");
      if (word && GATE_WORDS[word]) check();
    },
    check: check,
  };

  check();
})();
