// Starts the application once the page is parsed; a browser without modules is sent to the
// classic page, which does not need them.
(function () {
  "use strict";
  var modules = "noModule" in document.createElement("script");
  if (!modules || !window.fetch) {
    location.replace("/");
    return;
  }
  document.addEventListener("DOMContentLoaded", function () {
    var script = document.createElement("script");
    script.type = "module";
    script.src = "/app/main.js";
    document.head.appendChild(script);
  });
})();
