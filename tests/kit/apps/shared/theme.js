// Follows the system's light or dark preference on every portal page.
(function () {
  var dark = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)");
  function apply() {
    document.documentElement.dataset.theme = dark && dark.matches ? "dark" : "light";
  }
  apply();
  if (dark && dark.addEventListener) dark.addEventListener("change", apply);
})();
