/* ===== Launch and connection ===== */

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
    setText('unreachable-detail',
            `Couldn't reach ${saved}. The server may be off, or its address may have changed.`);
    show('unreachable');
  } catch (reason) {
    // Never leave the user waiting on a screen without buttons: explain briefly, then offer every way in.
    $('loading').classList.add('settled');
    setText('loading-title', 'Hollowmere needs a little help');
    setText('loading-detail', errorText(reason, 'Choose how you want to connect.'));
    setTimeout(() => show('welcome'), 900);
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
  $('instance-list').replaceChildren(...instances.map(instanceCard));
  show('instances');
}

function instanceCard(instance) {
  const card = document.createElement('button');
  card.type = 'button';
  card.className = 'card';
  const name = document.createElement('span');
  name.className = 'card-name';
  name.textContent = instance.name;
  const path = document.createElement('span');
  path.className = 'card-path';
  path.textContent = instance.path;
  path.title = instance.path;
  const action = document.createElement('span');
  action.className = 'card-action';
  card.append(name, path, action);

  // A local-only installation may also be marked configured, so it is recognised first.
  if (instance.localOnly) {
    action.textContent = 'Open on this computer';
    card.addEventListener('click', () => showConnected(instance.path, '', true));
  } else if (instance.configured) {
    action.textContent = `Open ${instance.siteUrl}`;
    card.addEventListener('click', () => openLocalInstance(card, instance));
  } else {
    action.textContent = 'Finish setup for this installation';
    card.addEventListener('click', () => beginWizard(instance.path));
  }

  const item = document.createElement('li');
  item.append(card);
  return item;
}

function showConnected(instancePath = '', portalUrl = '', localOnly = false) {
  activeInstancePath = instancePath;
  activePortalUrl = portalUrl;
  activeLocalOnly = localOnly;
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
  show('connected');
}

async function openLocalInstance(card, instance) {
  setText('instances-error', '');
  card.disabled = true;
  try {
    const url = await call('save_target_url', { url: instance.siteUrl });
    showConnected(instance.path, url, false);
  } catch (reason) {
    setText('instances-error', errorText(reason, 'Could not open this installation.'));
    card.disabled = false;
  }
}

async function connectManually(event) {
  event.preventDefault();
  const button = $('manual-connect');
  setText('manual-error', '');
  button.disabled = true;
  try {
    const url = await call('save_target_url', { url: $('manual-url').value });
    showConnected('', url, false);
  } catch (reason) {
    setText('manual-error', errorText(reason, 'Could not save this address.'));
    button.disabled = false;
  }
}

// A local-only installation's portal is started on first use and its address reused afterwards.
async function ensurePortalUrl() {
  if (!activePortalUrl && activeLocalOnly && activeInstancePath) {
    activePortalUrl = await call('start_local_portal', { instancePath: activeInstancePath });
  }
  return activePortalUrl;
}

async function openPortal(url = '') {
  try {
    const address = url || await ensurePortalUrl();
    if (!address) return;
    await call('open_portal', { url: address });
  } catch (reason) {
    showErrorOnActiveScreen(errorText(reason, 'Could not open the portal.'));
  }
}

async function openDemo(button) {
  const label = button.textContent;
  button.disabled = true;
  button.textContent = 'Preparing demo…';
  try {
    const url = await call('start_demo');
    // An empty answer must not fall through to the user's own portal.
    if (url) await openPortal(url);
  } catch (reason) {
    showErrorOnActiveScreen(errorText(reason, 'Could not open the demo.'));
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

function showManual(from) {
  if (from) previousScreen = from;
  show('manual');
  $('manual-url').focus();
}

function connectLaunchScreens() {
  $('unreachable-retry').addEventListener('click', () => {
    $('loading').classList.remove('settled');
    setText('loading-title', 'Finding your Hollowmere');
    setText('loading-detail', 'Looking for an installation on this computer.');
    show('loading');
    checkSavedInstance();
  });
  $('unreachable-reconfigure').addEventListener('click', async () => {
    try {
      await call('forget_instance');
    } catch {
      // Nothing saved, or already gone: either way the address is forgotten.
    }
    await goToDiscovery();
  });
  $('manual-choice').addEventListener('click', () => showManual('instances'));
  $('welcome-manual').addEventListener('click', () => showManual('welcome'));
  $('platform-manual').addEventListener('click', () => showManual(null));
  $('manual-back').addEventListener('click', () => show(previousScreen));
  $('platform-back').addEventListener('click', () => show(previousScreen));
  $('manual-form').addEventListener('submit', connectManually);
  $('connected-portal').addEventListener('click', () => openPortal());
  $('connected-imports').addEventListener('click', () => beginFirstImport(activeInstancePath, activePortalUrl));
  for (const id of ['new-choice', 'welcome-setup']) {
    $(id).addEventListener('click', () => beginWizard());
  }
  // Demo buttons sit on several screens, some added by later parts of the page.
  document.addEventListener('click', (event) => {
    const button = event.target.closest('[data-open-demo]');
    if (button && !button.disabled) openDemo(button);
  });
}
