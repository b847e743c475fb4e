/* ===== Launch and connection: screens `loading`, `unreachable`, `instances`, `welcome`, `manual`,
   `connected` and `platform-note` =====
   begin() decides, once the page starts, where the person goes: back to a setup that runs or has just
   ended, to the saved portal, to a local installation, or to the ways in. cannotStart() says so when the window shell offers no page API. */

const launch = (() => {
  // The installations the last search found, in the order their cards are drawn; and the pause before a
  // start-up that failed moves on to the ways in.
  // The address the unreachable screen names, which Reconfigure forgets but offers again in the form.
  const state = { instances: [], settleTimer: null, unreachableUrl: '' };

  /* ----- Drawing: from what it is given, nothing else ----- */

  function drawLoading(title, detail, settled) {
    $('loading').classList.toggle('settled', settled);
    setText('loading-title', title);
    setText('loading-detail', detail);
  }

  function drawUnreachable(address) {
    state.unreachableUrl = address;
    setText('unreachable-detail',
            `Couldn't reach ${address}. The server may be off, or its address may have changed.`);
  }

  function instanceAction(instance) {
    // A local-only installation may also be marked configured, so it is recognised first.
    if (instance.localOnly) return 'Open on this computer';
    if (instance.configured) return `Open ${instance.siteUrl}`;
    return 'Finish setup for this installation';
  }

  function instanceCard(instance, index) {
    const card = document.createElement('button');
    card.type = 'button';
    card.className = 'card';
    card.dataset.index = String(index);
    const name = document.createElement('span');
    name.className = 'card-name';
    name.textContent = instance.name;
    const path = document.createElement('span');
    path.className = 'card-path';
    path.textContent = instance.path;
    path.title = instance.path;
    const action = document.createElement('span');
    action.className = 'card-action';
    action.textContent = instanceAction(instance);
    // Filled in once the installation has said whether it can be updated.
    const update = document.createElement('span');
    update.className = 'card-update';
    update.hidden = true;
    card.append(name, path, action, update);
    const item = document.createElement('li');
    item.append(card);
    return item;
  }

  function drawInstances(instances) {
    $('instance-list').replaceChildren(...instances.map(instanceCard));
    updates.showOn(instances, $('instance-list'));
  }

  function drawConnected({ instancePath, portalUrl, localOnly }) {
    let detail;
    if (localOnly && !portalUrl) {
      detail = 'Your archive lives on this computer. The portal opens privately here -- no home server involved.';
    } else if (instancePath) {
      detail = 'Open your private portal or check the import queue.';
    } else {
      detail = 'Open your private portal. Import monitoring is available when this computer has a local ' +
               'Hollowmere installation.';
    }
    setText('connected-detail', detail);
    $('connected-imports').hidden = !instancePath;
    setText('portal-error', '');
  }

  /* ----- Moving between the screens ----- */

  function showConnected(instancePath = '', portalUrl = '', localOnly = false) {
    connection.set({ instancePath, portalUrl, localOnly });
    drawConnected({ instancePath, portalUrl, localOnly });
    show('connected');
    updates.showConnected(instancePath);
  }

  function showInstances(instances) {
    state.instances = instances;
    drawInstances(instances);
    show('instances');
  }

  // `address` fills the form when given: the portal being changed, so that a mistyped part is fixed rather
  // than typed again.
  // The site part of a page's address ("http://host:port/"), or '' when it is not one.
  function siteOf(address) {
    try {
      const { origin } = new URL(address);
      return origin === 'null' ? '' : `${origin}/`;
    } catch {
      return '';
    }
  }

  function showManual(from, address) {
    if (from) setReturnScreen(from);
    if (address !== undefined) $('manual-url').value = address;
    // A Connect that succeeded stayed disabled as its screen was left; the form opened again is a new one.
    $('manual-connect').disabled = false;
    clearInvalid($('manual-url'));
    show('manual');
    $('manual-url').focus();
  }

  function chooseInstance(card, instance) {
    if (instance.localOnly) showConnected(instance.path, '', true);
    else if (instance.configured) openLocalInstance(card, instance);
    else wizard.open(instance.path);
  }

  /* ----- Asking the window shell ----- */

  async function checkSavedInstance() {
    try {
      const saved = await call('target_url');
      if (!saved) {
        await goToDiscovery();
        return;
      }
      const instances = await call('discover_local_instances');
      // A configured installation on this computer holds the Sink, so it wins without a probe; the saved
      // address stays the portal address because the installation's own may be out of date.
      const local = (Array.isArray(instances) ? instances : []).find((instance) => instance.configured);
      if (local) {
        showConnected(local.path, saved, Boolean(local.localOnly));
        return;
      }
      if (await isReachable(saved)) {
        showConnected('', saved, false);
        return;
      }
      drawUnreachable(saved);
      show('unreachable');
    } catch (reason) {
      // Never leave the user waiting on a screen without buttons: explain briefly, then offer every way in.
      drawLoading('Hollowmere needs a little help', errorText(reason, 'Choose how you want to connect.'), true);
      state.settleTimer = setTimeout(() => show('welcome'), 900);
    }
  }

  // Any answer at all, even an error status or an opaque one, means a server is there.
  async function isReachable(url) {
    const controller = new AbortController();
    const timeout = setTimeout(() => controller.abort(), 4000);
    try {
      await fetch(url, { method: 'HEAD', mode: 'no-cors', cache: 'no-store', signal: controller.signal });
      return true;
    } catch {
      return false;
    } finally {
      clearTimeout(timeout);
    }
  }

  async function goToDiscovery() {
    let instances = [];
    try {
      instances = await call('discover_local_instances');
    } catch {
      // A search that failed offers the same ways in as one that found nothing.
    }
    if (!Array.isArray(instances) || instances.length === 0) {
      show('welcome');
      return;
    }
    showInstances(instances);
  }

  async function openLocalInstance(card, instance) {
    setText('instances-error', '');
    setDisabled(card, true);
    try {
      const url = await call('save_target_url', { url: instance.siteUrl });
      showConnected(instance.path, url, false);
    } catch (reason) {
      setText('instances-error', errorText(reason, 'Could not open this installation.'));
      setDisabled(card, false);
    }
  }

  async function connectManually(event) {
    event.preventDefault();
    const button = $('manual-connect');
    setText('manual-error', '');
    setDisabled(button, true);
    try {
      const url = await call('save_target_url', { url: $('manual-url').value });
      // A saved address is only "ready" once something answers there, as at start-up.
      if (await isReachable(url)) {
        showConnected('', url, false);
      } else {
        drawUnreachable(url);
        show('unreachable');
      }
    } catch (reason) {
      setText('manual-error', errorText(reason, 'Could not save this address.'));
      setDisabled(button, false);
      // The address is what was refused: the field says so and takes the focus to be corrected.
      markInvalid($('manual-url'), 'manual-error');
      $('manual-url').focus({ preventScroll: true });
    }
  }

  async function reconfigure() {
    // The forgotten address waits in the form for whoever wants to correct it.
    $('manual-url').value = state.unreachableUrl;
    try {
      // Whoever stops using a portal may want to be signed out of it too; they are asked when it stored any.
      await call('offer_sign_out', { url: state.unreachableUrl });
    } catch {
      // Not signed out: the portal's data stays, as it would without the question.
    }
    try {
      await call('forget_instance');
    } catch {
      // Nothing saved, or already gone: either way the address is forgotten.
    }
    await goToDiscovery();
  }

  function retry() {
    drawLoading('Finding your Hollowmere', 'Looking for an installation on this computer.', false);
    show('loading');
    checkSavedInstance();
  }

  /* ----- Hooks for start() and the frame ----- */

  function connect() {
    $('unreachable-retry').addEventListener('click', retry);
    $('unreachable-reconfigure').addEventListener('click', reconfigure);
    $('instance-list').addEventListener('click', (event) => {
      const card = event.target.closest('.card');
      // A card waiting for its answer is disabled and takes no second click.
      if (!card || card.disabled) return;
      chooseInstance(card, state.instances[Number(card.dataset.index)]);
    });
    $('manual-choice').addEventListener('click', () => showManual('instances'));
    $('welcome-manual').addEventListener('click', () => showManual('welcome'));
    $('platform-manual').addEventListener('click', () => showManual(null));
    $('manual-back').addEventListener('click', showReturnScreen);
    $('platform-back').addEventListener('click', showReturnScreen);
    $('manual-form').addEventListener('submit', connectManually);
    $('connected-portal').addEventListener('click', () => connection.openPortal());
    $('connected-change').addEventListener('click', () => showManual('connected', connection.portalUrl));
    // The portal window could not reach the portal and the person chose to change its address. A setup, its
    // done screen or the import monitor stays where it is: the window only comes forward.
    window.addEventListener('hollowmere:change-address', (event) => {
      const from = document.body.dataset.screen;
      if (!['connected', 'unreachable', 'instances', 'welcome', 'manual'].includes(from)) return;
      showManual(from === 'manual' ? null : from, connection.portalUrl || siteOf(event.detail));
    });
    $('connected-imports').addEventListener('click', () => {
      importMonitor.open(connection.instancePath, connection.portalUrl);
    });
    for (const id of ['new-choice', 'welcome-setup']) {
      $(id).addEventListener('click', () => wizard.open());
    }
    // Demo buttons sit on several screens, the wizard's among them.
    document.addEventListener('click', (event) => {
      const button = event.target.closest('[data-open-demo]');
      if (button && !button.disabled) connection.openDemo(button);
    });
  }

  // A setup that runs, or ended without the page having shown its end (the page was reloaded, or its window
  // opened again), comes first: the wizard takes the person back to it.
  async function begin() {
    if (await wizard.resume()) return;
    await checkSavedInstance();
  }

  function cannotStart() {
    drawLoading('Hollowmere Desktop could not start', 'Restart the app and try again.', true);
  }

  // A start-up that failed waits on `loading` before moving on; once that screen is left, nothing moves on.
  function hide(name) {
    if (name !== 'loading') return;
    clearTimeout(state.settleTimer);
    state.settleTimer = null;
  }

  return {
    screens: ['loading', 'unreachable', 'instances', 'welcome', 'manual', 'connected', 'platform-note'],
    state,
    connect,
    begin,
    restart: retry,
    cannotStart,
    hide,
  };
})();
