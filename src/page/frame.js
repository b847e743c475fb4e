/* ===== Frame: page state, error text, screens ===== */

// Page state for the life of the page; a reload starts from scratch. `previousScreen` is where Back returns
// to; `hostOs` and `pendingUrl` are filled by the setup wizard.
let previousScreen = 'welcome';
let hostOs = '';
let pendingUrl = '';
// The active connection: the local installation in use (empty: none), its portal address (empty: not known
// yet) and whether that portal is served from this computer rather than a home server.
let activeInstancePath = '';
let activePortalUrl = '';
let activeLocalOnly = false;
// The import monitor's one-second refresh; leaving its screen stops it, so it is owned here beside show().
let sinkTimer = null;

function $(id) {
  return document.getElementById(id);
}

function setText(id, text) {
  $(id).textContent = text;
}

// Every back-end message is a string; anything else failed inside the page or the bridge and has nothing
// fit for the user, so the caller's own sentence stands in.
function errorText(reason, fallback) {
  return typeof reason === 'string' ? reason : fallback;
}

// For what is redrawn every second or faster: rewriting a live region with the same text would announce it
// again, and rewriting any text restarts nothing worth restarting.
function setTextIfChanged(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function activeScreen() {
  return document.querySelector('main > section.screen.active');
}

// Failures of actions that any screen offers (portal, demo) land on the screen the user is looking at.
function showErrorOnActiveScreen(text) {
  const line = activeScreen()?.querySelector('.error') ?? $('portal-error');
  line.textContent = text;
}

function show(name) {
  if (name !== 'first-import' && sinkTimer !== null) {
    clearInterval(sinkTimer);
    sinkTimer = null;
  }
  const focused = document.activeElement;
  // Whatever follows `loading` is the start-up decision's outcome, which the person is already waiting for.
  const decided = document.body.dataset.screen === 'loading' && name !== 'loading';
  let next = null;
  for (const section of document.querySelectorAll('main > section.screen')) {
    const active = section.id === name;
    section.classList.toggle('at-once', active && decided);
    section.classList.toggle('active', active);
    if (active) next = section;
  }
  document.body.dataset.screen = name;
  window.scrollTo(0, 0);
  // A focused control on the screen just hidden would leave the keyboard nowhere.
  if (next && (!focused || focused === document.body || !next.contains(focused))) {
    next.querySelector('h1')?.focus({ preventScroll: true });
  }
}
