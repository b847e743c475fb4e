/* ===== Setup wizard: screens `wizard` and `done` =====
   beginWizard(folder) opens it from "Set up Hollowmere", "Set up Hollowmere on this computer" and unfinished
   installation cards. Everything typed lives in the form's inputs, so it survives leaving and reopening the
   wizard for the life of the page. */

// A position inside the current flow, not a step number. The local flow is the full flow cut before the
// first server-bound step, so a position means the same step in both.
let wizardStep = 0;
let localOnly = false;
const FULL_FLOW = [0, 1, 2, 3, 4, 5, 6];
const LOCAL_FLOW = [0, 1, 2, 3];
// True from a press of Finish until its answer, so the request goes out at most once per press.
let setupRunning = false;

const REQUIRED_MESSAGE = 'Complete this field to continue.';
const SERVER_REQUIRED_MESSAGE =
  'Complete these fields to continue -- or choose “Just this computer for now” below.';

function currentFlow() {
  return localOnly ? LOCAL_FLOW : FULL_FLOW;
}

function isLastPosition() {
  return wizardStep === currentFlow().length - 1;
}

function updateWizard() {
  const flow = currentFlow();
  const shown = flow[wizardStep];
  for (const step of document.querySelectorAll('#setup-form .step')) {
    step.hidden = Number(step.dataset.step) !== shown;
  }
  $('wizard-progress').querySelectorAll('span').forEach((bar, index) => {
    bar.hidden = index >= flow.length;
    bar.classList.toggle('reached', index <= wizardStep);
  });
  setText('step-count', `Step ${wizardStep + 1} of ${flow.length}`);
  setText('wizard-back', wizardStep === 0 ? 'Cancel' : 'Back');
  if (!setupRunning) setText('wizard-next', isLastPosition() ? 'Finish setup' : 'Continue');
  $('server-host').required = !localOnly;
  $('server-user').required = !localOnly;
  setText('suggested-url', `http://${$('server-host').value.trim() || 'your-home-server'}`);
}

// The fields that hang under a choice are shown only while that choice is made.
function updateWizardGroups() {
  $('net-dns-fields').hidden = $('net-acme-mode').value !== 'dns';
  $('net-wg-fields').hidden = !$('net-wg-enable').checked;
  $('admin-login-fields').hidden = !$('admin-login-enable').checked;
}

async function beginWizard(folder = '') {
  previousScreen = activeScreen()?.id ?? previousScreen;
  if (!hostOs) {
    try {
      const name = await call('host_os');
      hostOs = typeof name === 'string' && name ? name : 'unknown';
    } catch {
      hostOs = 'unknown';
    }
  }
  // Setting up runs bash, git and python3 on this computer, which Windows does not offer.
  if (hostOs === 'windows') {
    setText('platform-error', '');
    show('platform-note');
    return;
  }
  const folderField = $('instance-path');
  if (folder) folderField.value = folder;
  else if (!folderField.value.trim()) folderField.value = '~/Hollowmere';
  if (!$('archive-root').value.trim()) $('archive-root').value = '~/Archivo_Ordenado';
  setText('setup-error', '');
  hideSetupProgress();
  wizardStep = 0;
  localOnly = false;
  setWizardBusy(false);
  updateWizard();
  show('wizard');
  folderField.focus();
}

function focusFirstInput() {
  const step = document.querySelector('#setup-form .step:not([hidden])');
  step?.querySelector('input, select, textarea')?.focus();
}

// Answers false, with the message shown and the focus on the first empty field, when the step at the
// current position cannot be left yet.
function stepComplete() {
  const step = currentFlow()[wizardStep];
  const required = { 0: ['instance-path'], 1: ['archive-root'], 2: ['server-host', 'server-user'] }[step];
  if (!required) return true;
  const empty = required.map($).find((input) => !input.value.trim());
  if (empty) {
    setText('setup-error', step === 2 ? SERVER_REQUIRED_MESSAGE : REQUIRED_MESSAGE);
    empty.focus();
    return false;
  }
  // Continue on the server step is the explicit choice of a home server, also after a Back from the
  // local flow.
  if (step === 2) localOnly = false;
  return true;
}

function chooseLocalOnly() {
  setText('setup-error', '');
  localOnly = true;
  wizardStep += 1;
  updateWizard();
  focusFirstInput();
}

function wizardBack() {
  if (setupRunning) return;
  setText('setup-error', '');
  hideSetupProgress();
  if (wizardStep === 0) {
    show(previousScreen);
    return;
  }
  wizardStep -= 1;
  updateWizard();
}

async function wizardNext(event) {
  event?.preventDefault();
  if (setupRunning) return;
  setText('setup-error', '');
  if (!stepComplete()) return;
  if (!isLastPosition()) {
    wizardStep += 1;
    updateWizard();
    focusFirstInput();
    return;
  }
  await finishSetup();
}

function setWizardBusy(busy) {
  setupRunning = busy;
  for (const id of ['wizard-back', 'wizard-next']) $(id).disabled = busy;
  $('wizard-next').classList.toggle('busy', busy);
  $('wizard-progress').classList.toggle('busy', busy);
  $('setup-form').setAttribute('aria-busy', String(busy));
  setText('wizard-next', busy ? 'Preparing Hollowmere...' : isLastPosition() ? 'Finish setup' : 'Continue');
}

const PASSWORD_CHARACTERS = /^[A-Za-z0-9.\/:@%+=,~-]*$/;

// The page's own password rules, checked only for a password the user typed: a blank one is chosen by the
// home server and reported once setup ends. Answers the problem, or null.
function passwordProblem() {
  if (localOnly || !$('admin-login-enable').checked) return null;
  const password = $('admin-password').value;
  if (!password) return null;
  if ($('admin-password2').value !== password) {
    return { message: "The two passwords don't match.", field: $('admin-password2') };
  }
  if ([...password].length < 10) {
    return { message: 'The admin password must be at least 10 characters.', field: $('admin-password') };
  }
  if (!PASSWORD_CHARACTERS.test(password)) {
    return { message: 'The password can only use letters, numbers and ./:@%+=,~- here.', field: $('admin-password') };
  }
  // The hint lists "=", but the home server's settings are KEY=value lines: the back end refuses it, and
  // would only say so after the whole setup, so it is refused here with the back end's own words.
  if (password.includes('=')) {
    return { message: 'Admin password contains an unsupported character.', field: $('admin-password') };
  }
  return null;
}

// The local flow never showed the server-bound steps, so their inputs are sent as empty defaults whatever
// they hold.
function setupRequest() {
  const value = (id) => $(id).value;
  const checked = (id) => $(id).checked;
  const recommendedApps = [];
  if (checked('app-whatsapp')) recommendedApps.push('whatsapp');
  if (checked('app-takeout')) recommendedApps.push('takeout');
  if (localOnly) {
    return {
      instancePath: value('instance-path'),
      serverHost: '',
      serverUser: '',
      siteUrl: '',
      archiveRoot: value('archive-root'),
      recommendedApps,
      localOnly: true,
      adminUser: '',
      adminEmail: '',
      adminPassword: '',
      domain: '',
      acmeMode: 'dns',
      dnsProvider: '',
      dnsEnv: '',
      wgEnabled: false,
      wgPort: '51820',
      wgEndpoint: '',
    };
  }
  const login = checked('admin-login-enable');
  const dns = value('net-acme-mode') === 'dns';
  const wireGuard = checked('net-wg-enable');
  return {
    instancePath: value('instance-path'),
    serverHost: value('server-host'),
    serverUser: value('server-user'),
    siteUrl: value('site-url'),
    archiveRoot: value('archive-root'),
    recommendedApps,
    localOnly: false,
    adminUser: login ? value('admin-user') : '',
    adminEmail: login ? value('admin-email') : '',
    adminPassword: login ? value('admin-password') : '',
    domain: value('net-domain').trim(),
    acmeMode: value('net-acme-mode'),
    dnsProvider: dns ? value('net-dns-provider').trim() : '',
    dnsEnv: dns ? value('net-dns-env') : '',
    wgEnabled: wireGuard,
    // The port is sent even with WireGuard off: the server keeps it for when the tunnel is turned on.
    wgPort: value('net-wg-port').trim() || '51820',
    wgEndpoint: wireGuard ? value('net-wg-endpoint').trim() : '',
  };
}

async function finishSetup() {
  setWizardBusy(true);
  const problem = passwordProblem();
  if (problem) {
    setText('setup-error', problem.message);
    setWizardBusy(false);
    problem.field.focus();
    return;
  }
  let result;
  const started = Date.now();
  startSetupProgress();
  try {
    result = await call('complete_setup', { request: setupRequest() });
  } catch (reason) {
    setText('setup-error', errorText(reason, 'Could not finish setup.'));
    setWizardBusy(false);
    await endSetupProgress(true);
    return;
  }
  endSetupProgress(false);
  // The wizard's buttons stay disabled: its screen is left, and a second press must not set up again.
  showSetupResult(result ?? {}, Date.now() - started);
}

function showSetupResult(result, elapsed) {
  const url = typeof result.url === 'string' ? result.url : '';
  pendingUrl = url;
  activePortalUrl = url;
  activeInstancePath = typeof result.instancePath === 'string' ? result.instancePath : '';
  activeLocalOnly = localOnly;

  $('done-local-hint').hidden = !localOnly;
  setText('done-error', '');

  // The generated password is shown here once and nowhere else; without a login the box is emptied too.
  const credentials = result.adminCredentials;
  const credentialsBox = $('done-credentials');
  if (credentials && typeof credentials === 'object') {
    const heading = document.createElement('strong');
    heading.textContent = "Save this login now -- it's shown only once:";
    credentialsBox.replaceChildren(
      heading,
      credentialLine('Username: ', credentials.username),
      credentialLine('Password: ', credentials.password),
    );
    credentialsBox.hidden = false;
  } else {
    credentialsBox.replaceChildren();
    credentialsBox.hidden = true;
  }

  const warnings = Array.isArray(result.warnings) ? result.warnings : [];
  const warningsBox = $('done-warnings');
  warningsBox.replaceChildren(...warnings.map((warning) => {
    const line = document.createElement('div');
    line.textContent = String(warning);
    return line;
  }));
  warningsBox.hidden = warnings.length === 0;
  let detail;
  if (warnings.length > 0) detail = 'Setup finished, but a couple of things need attention:';
  else if (localOnly) detail = 'Everything is installed on this computer. Your portal opens privately right here.';
  else detail = 'Everything is installed and configured.';
  setText('done-detail', detail);
  setText('done-time', `Finished in ${formatDuration(elapsed)}.`);
  $('done-time').hidden = false;

  $('done-imports').hidden = !activeInstancePath;
  show('done');
}

function credentialLine(label, value) {
  const line = document.createElement('span');
  const code = document.createElement('code');
  code.textContent = String(value ?? '');
  line.append(label, code);
  return line;
}

function connectWizard() {
  $('setup-form').addEventListener('submit', wizardNext);
  $('wizard-back').addEventListener('click', wizardBack);
  $('local-only-choice').addEventListener('click', chooseLocalOnly);
  $('server-host').addEventListener('input', updateWizard);
  for (const id of ['net-acme-mode', 'net-wg-enable', 'admin-login-enable']) {
    $(id).addEventListener('change', updateWizardGroups);
  }
  updateWizardGroups();
  // An empty address starts the local portal of a local-only installation (see openPortal).
  $('done-open').addEventListener('click', () => openPortal(pendingUrl));
}

connectWizard();
