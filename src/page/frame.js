/* ===== Frame: element helpers, error text, switching screens =====
   The frame knows screens by their section ids only. Each screen group (launch, wizard, setup progress,
   import monitor) is added once by start() with the ids it owns, and may answer two hooks: hide(name) when
   one of its screens is left for another, show(name) once one of its screens has been shown. */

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

// The frame's own state: which groups own which screen, and the screen Back returns to from the screens
// that several ways lead to (the address form, the platform note, the wizard's first step).
const frame = {
  owners: new Map(),
  returnTo: 'welcome',
};

function addScreens(group) {
  for (const name of group.screens) {
    frame.owners.set(name, [...(frame.owners.get(name) ?? []), group]);
  }
}

// The one place that changes where Back returns to.
function setReturnScreen(name) {
  frame.returnTo = name;
}

function showReturnScreen() {
  show(frame.returnTo);
}

function show(name) {
  const leaving = document.body.dataset.screen;
  const changing = leaving !== name;
  // A screen's timers stop before anything else moves, so none of them ticks on a screen no longer shown.
  if (changing) for (const group of frame.owners.get(leaving) ?? []) group.hide?.(leaving);
  const focused = document.activeElement;
  // Whatever follows `loading` is the start-up decision's outcome, which the person is already waiting for.
  const decided = leaving === 'loading' && name !== 'loading';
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
  if (changing) for (const group of frame.owners.get(name) ?? []) group.show?.(name);
}
