/* ===== Bridge: the window shell's page API ===== */

// The window shell installs its page API before this script runs; without it nothing here can work.
const bridge = window.__HOLLOWMERE__;

// Commands answer a value, or fail with one sentence that is shown as it is. Being async, a bridge that
// throws instead of rejecting still ends up as a rejection.
async function call(command, args = {}) {
  return bridge.invoke(command, args);
}

// The page's one desktop notification, for an import that ended, a card on offer and an update alike (the
// shell's command kept its first name). The shell shows it only while the main window does not have the
// focus, and answers true when the person activated it. Without a notification service the answer is false:
// the screen itself still says what happened.
async function notifyDesktop(message) {
  try {
    return (await call('notify_imports_finished', { message })) === true;
  } catch {
    return false;
  }
}

// File drags over the window go to `handler`, whichever screen is showing.
function subscribeToDrops(handler) {
  if (typeof bridge.onDragDrop !== 'function') return;
  try {
    const subscribed = bridge.onDragDrop((event) => handler(event));
    // A shell that subscribes asynchronously may fail later; the page works on without drops.
    subscribed?.catch?.(() => {});
  } catch {
    // No drops then; everything else still works.
  }
}
