/* ===== Frame: element helpers, error text, switching screens, polling =====
   The frame knows screens by their section ids only. Each screen group (launch, wizard, update, import
   monitor) is added once by start() with the ids it owns, one owner per screen, and may answer two hooks:
   hide(name) when one of its screens is left for another, show(name) once one of its screens has been shown.
   Whatever asks the window shell again and again does it through makePoll, which the frame stops when its
   screens are left. */

function $(id) {
  return document.getElementById(id);
}

// Screen readers hear a live region (an alert, a status, anything aria-live) only when a new element is put
// into it: text written into an element that is already there reaches them as nothing at all. So a message for
// a live region always arrives as a fresh element of its own, a block (the engine leaves an inline one out of
// the accessibility tree and merges its words into the region's), and an empty message leaves the region empty.
function isLiveRegion(element) {
  return element.closest('[aria-live], [role="alert"], [role="status"], [role="log"]') !== null;
}

// The engine never tells screen readers that a button's words changed, and they keep the name they read
// first: a relabelled button would go on being announced by its old words. A button taken out of the layout
// and put back is a new object to them, read afresh; one that had the focus steps to the screen's heading
// and back meanwhile, so the focus is never left on the document and arrives again with the new name.
function renewAccessibleObject(button) {
  const focused = button === document.activeElement;
  if (focused) button.closest('section.screen')?.querySelector('h1')?.focus({ preventScroll: true });
  const display = button.style.display;
  button.style.display = 'none';
  void button.offsetWidth;
  button.style.display = display;
  void button.offsetWidth;
  if (focused) button.focus({ preventScroll: true });
}

function writeText(element, text) {
  if (!isLiveRegion(element)) {
    const renamed = element.tagName === 'BUTTON' && element.textContent !== text;
    element.textContent = text;
    if (renamed) renewAccessibleObject(element);
    return;
  }
  if (text === '') {
    element.replaceChildren();
    return;
  }
  const said = document.createElement('div');
  said.className = 'said';
  said.textContent = text;
  element.replaceChildren(said);
}

function setText(id, text) {
  writeText($(id), text);
}

// Every back-end message is a string; anything else failed inside the page or the bridge and has nothing
// fit for the user, so the caller's own sentence stands in.
function errorText(reason, fallback) {
  return typeof reason === 'string' ? reason : fallback;
}

// For what is redrawn every second or faster: rewriting a live region with the same text would announce it
// again, and rewriting any text restarts nothing worth restarting.
function setTextIfChanged(element, text) {
  if (element.textContent !== text) writeText(element, text);
}

// A focused button that becomes disabled drops the keyboard focus to the document, where keyboard and
// screen-reader users are lost. So the focus moves to the heading of the button's screen first, and comes back
// to the button when it is enabled again while the focus is still on that heading.
const parkedFocus = new WeakMap();

function setDisabled(button, disabled) {
  if (disabled) {
    const heading = button.closest('section.screen')?.querySelector('h1');
    if (!button.disabled && document.activeElement === button && heading) {
      heading.focus({ preventScroll: true });
      parkedFocus.set(button, heading);
    }
    button.disabled = true;
    return;
  }
  button.disabled = false;
  const heading = parkedFocus.get(button);
  parkedFocus.delete(button);
  if (heading && document.activeElement === heading) button.focus({ preventScroll: true });
}

// A required field is exposed as invalid before anything was typed unless the page says otherwise. So every
// required field starts out valid, and only the page's own check marks one, described by the message that
// says what is wrong with it; typing into it takes the mark away again.
function markInvalid(field, messageId) {
  field.setAttribute('aria-invalid', 'true');
  const described = (field.getAttribute('aria-describedby') ?? '').split(' ').filter(Boolean);
  if (!described.includes(messageId)) field.setAttribute('aria-describedby', [...described, messageId].join(' '));
}

function clearInvalid(field) {
  if (field.getAttribute('aria-invalid') !== 'true') return;
  field.setAttribute('aria-invalid', 'false');
  const described = (field.getAttribute('aria-describedby') ?? '').split(' ').filter(Boolean);
  const own = described.filter((id) => !$(id)?.matches('.error'));
  if (own.length > 0) field.setAttribute('aria-describedby', own.join(' '));
  else field.removeAttribute('aria-describedby');
}

function connectFieldStates() {
  for (const field of document.querySelectorAll('input[required], textarea[required], select[required]')) {
    field.setAttribute('aria-invalid', 'false');
  }
  document.addEventListener('input', (event) => {
    if (event.target instanceof HTMLElement) clearInvalid(event.target);
  });
}

// Escape leaves what is open for the step before it: the button marked `data-escape` on the shown screen
// (Back, or Cancel where Back would close the screen), when it can be pressed.
function connectEscape() {
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const button = activeScreen()?.querySelector('button[data-escape]');
    if (!button || button.disabled || button.closest('[hidden]')) return;
    event.preventDefault();
    button.click();
  });
}

function activeScreen() {
  return document.querySelector('main > section.screen.active');
}

// Failures of actions that any screen offers (portal, demo) land on the screen the user is looking at.
function showErrorOnActiveScreen(text) {
  const line = activeScreen()?.querySelector('.error') ?? $('portal-error');
  writeText(line, text);
}

// The frame's own state: the group that owns each screen, every poll made, and the screen Back returns to
// from the screens that several ways lead to (the address form, the platform note, the wizard's first step).
const frame = {
  owners: new Map(),
  polls: [],
  returnTo: 'welcome',
};

// One owner per screen: two groups writing one screen's elements would overwrite each other's words.
function addScreens(group) {
  for (const name of group.screens) {
    if (frame.owners.has(name)) throw new Error(`The screen ${name} has an owner already.`);
    frame.owners.set(name, group);
  }
}

/* ----- The page's one way to poll ----- */

// Asks the window shell one command every `every` ms while one of `screens` (a list, or a function answering
// one) shows. Rules, each for a fault seen before there was one way:
// - At most one call in flight: the next call goes out `every` ms after the last answer arrived, so a back end
//   slower than the interval never gets a queue of the same question, and answers never overtake each other.
// - Each start and stop begins a new generation; an answer of an earlier one, or one that arrives after its
//   screen was left, is dropped, so a hidden screen is never drawn on.
// - Leaving its screens stops it (show() tells it before the owner's hide hook). `resumes`: showing one of
//   them again starts it again; otherwise its owner starts it.
// ask() answers the call's promise, or null when there is nothing to ask this time (the next tick asks again);
// answered(value) and failed(reason) receive the answers that are not dropped. start() answers a promise that
// settles once the round's first answer has been used, or dropped.
function makePoll({ screens, every, ask, answered, failed = () => {}, resumes = false }) {
  const state = { wanted: false, running: false, generation: 0, inFlight: false, waiting: false, timer: null };
  let settled = [];
  const ownScreen = (name) => (typeof screens === 'function' ? screens() : screens).includes(name);

  function settle() {
    const waiting = settled;
    settled = [];
    for (const resolve of waiting) resolve();
  }

  function halt() {
    ++state.generation;
    state.running = false;
    state.waiting = false;
    clearTimeout(state.timer);
    state.timer = null;
    settle();
  }

  function schedule(generation) {
    if (state.running && generation === state.generation) state.timer = setTimeout(tick, every);
  }

  async function tick() {
    state.timer = null;
    if (!state.running) return;
    // The last round's call has not answered yet: this one asks once it has.
    if (state.inFlight) {
      state.waiting = true;
      return;
    }
    const generation = state.generation;
    let asked = null;
    try {
      asked = ask();
    } catch (reason) {
      asked = Promise.reject(reason);
    }
    if (!asked) {
      settle();
      schedule(generation);
      return;
    }
    state.inFlight = true;
    let outcome;
    try {
      outcome = { value: await asked };
    } catch (reason) {
      outcome = { reason };
    }
    state.inFlight = false;
    if (generation === state.generation && state.running) {
      try {
        if ('value' in outcome) answered(outcome.value);
        else failed(outcome.reason);
      } finally {
        // Unless the answer itself started or stopped the poll, which then goes its own way.
        if (generation === state.generation) {
          settle();
          schedule(generation);
        }
      }
      return;
    }
    // Dropped. A round begun meanwhile waited for this answer to ask its own question.
    if (state.running && state.waiting) {
      state.waiting = false;
      tick();
    }
  }

  function begin() {
    halt();
    state.running = true;
    const first = new Promise((resolve) => settled.push(resolve));
    tick();
    return first;
  }

  const poll = {
    get wanted() {
      return state.wanted;
    },
    get running() {
      return state.running;
    },
    get generation() {
      return state.generation;
    },
    // Asks at once (after any call still in flight) and from then on every `every` ms, on its screens only.
    // Away from them, a poll that resumes waits for one to show; any other asks nothing.
    start() {
      const shown = ownScreen(document.body.dataset.screen);
      state.wanted = shown || resumes;
      return shown ? begin() : Promise.resolve();
    },
    stop() {
      state.wanted = false;
      halt();
    },
    // For show(): the screen `next` is about to replace the shown one.
    leaving(next) {
      if (!state.running || ownScreen(next)) return;
      if (!resumes) state.wanted = false;
      halt();
    },
    // For show(): `name` has been shown.
    shown(name) {
      if (resumes && state.wanted && !state.running && ownScreen(name)) begin();
    },
  };
  frame.polls.push(poll);
  return poll;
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
  // A screen's polls and timers stop before anything else moves, so none of them ticks on a screen no longer
  // shown.
  if (changing) {
    for (const poll of frame.polls) poll.leaving(name);
    frame.owners.get(leaving)?.hide?.(leaving);
  }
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
  if (changing) {
    frame.owners.get(name)?.show?.(name);
    for (const poll of frame.polls) poll.shown(name);
  }
}
