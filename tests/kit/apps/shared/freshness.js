// Tells how long ago the page was generated, from its "generated" meta tag.
(function () {
  var meta = document.querySelector('meta[name="generated"]');
  var line = document.getElementById("freshness");
  if (!meta || !line) return;
  var minutes = Math.round((Date.now() - Date.parse(meta.content)) / 60000);
  line.textContent = minutes < 1 ? "Generated just now" : "Generated " + minutes + " min ago";
})();
