/* ===== Drop banner: what became of files dropped while another screen than the import monitor shows =====
   Drops are staged whichever screen shows; away from the monitor's drop zone nothing else would tell the
   person that their files arrived, or which ones were refused and why. The import monitor decides what to
   say (show, hide); this file only draws it and hands the banner's two buttons back to whoever connected
   them. */

// The messages of refused files as list items; the monitor's own list uses them too.
function refusalItems(messages) {
  return messages.map((message) => {
    const item = document.createElement('li');
    item.textContent = message;
    return item;
  });
}

const dropBanner = (() => {
  const actions = { openMonitor: () => {}, dismiss: () => {} };

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  function button(action, label, secondary) {
    const made = element('button', secondary ? 'secondary' : '', label);
    made.type = 'button';
    made.dataset.banner = action;
    return made;
  }

  // title: the first line; detail: a sentence under it, or none; refusals: messages listed under a heading of
  // their own; monitor: whether "View import monitor" is offered.
  //
  // The region's content is put in whole each time: the accessibility layer reports a new block in a live
  // region, not a text changed inside one.
  function show({ title, detail = '', refusals = [], monitor = true }) {
    const body = element('div', 'drop-banner-body');
    body.append(element('strong', 'drop-banner-title', title));
    if (detail) body.append(element('p', 'drop-banner-detail', detail));
    if (refusals.length > 0) {
      body.append(element('p', 'refused-title', 'Not added to the Sink'));
      const list = element('ul', 'refused-list');
      // A list without bullets loses its list role in the engine unless it is named.
      list.setAttribute('role', 'list');
      list.append(...refusalItems(refusals));
      body.append(list);
    }
    const buttons = element('div', 'drop-banner-actions');
    if (monitor) buttons.append(button('monitor', 'View import monitor', false));
    buttons.append(button('dismiss', 'Dismiss', true));
    const card = element('div', 'drop-banner-card');
    card.append(body, buttons);
    $('drop-banner').replaceChildren(card);
  }

  function hide() {
    const region = $('drop-banner');
    // A focused button that vanishes would leave the keyboard nowhere: it goes to the screen's heading.
    const hadFocus = region.contains(document.activeElement);
    region.replaceChildren();
    if (hadFocus) activeScreen()?.querySelector('h1')?.focus({ preventScroll: true });
  }

  function connect(handlers) {
    Object.assign(actions, handlers);
    $('drop-banner').addEventListener('click', (event) => {
      const action = event.target.closest('[data-banner]')?.dataset.banner;
      if (action === 'monitor') actions.openMonitor();
      else if (action === 'dismiss') actions.dismiss();
    });
  }

  return { show, hide, connect };
})();
