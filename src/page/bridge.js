/* ===== Bridge: the window shell's page API ===== */

// The window shell installs its page API before this script runs; without it nothing here can work.
const bridge = window.__HOLLOWMERE__;

// Commands answer a value, or fail with one sentence that is shown as it is. Being async, a bridge that
// throws instead of rejecting still ends up as a rejection.
async function call(command, args = {}) {
  return bridge.invoke(command, args);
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
