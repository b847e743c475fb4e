/* ===== Setup wizard: screens `wizard` and `done` =====
   open(folder) opens it from "Set up Hollowmere", "Set up Hollowmere on this computer" and unfinished
   installation cards; what the form holds is read by wizard_form.js. resume() takes a page that started
   again back to a setup that runs or whose end it never showed. */

const wizard = (() => {
  // A position inside the current flow, not a step number. The local flow is the full flow cut before the
  // first server-bound step, so a position means the same step in both.
  const FULL_FLOW = [0, 1, 2, 3, 4, 5, 6];
  const LOCAL_FLOW = [0, 1, 2, 3];
  const REQUIRED_MESSAGE = 'Complete this field to continue.';
  const SERVER_REQUIRED_MESSAGE =
    'Complete these fields to continue -- or choose “Just this computer for now” below.';

  // `running` is true from a press of Finish until its answer, so the request goes out at most once per
  // press. `hostOs` is asked for once per page; `doneUrl` is the portal the done screen opens.
  const state = { step: 0, localOnly: false, running: false, hostOs: '', doneUrl: '' };

  function flowOf(localOnly) {
    return localOnly ? LOCAL_FLOW : FULL_FLOW;
  }

  function isLastPosition({ step, localOnly }) {
    return step === flowOf(localOnly).length - 1;
  }

  // Answers the message and the first empty field when the step shown cannot be left yet, else null.
  function stepProblem(shown) {
    const required = { 0: ['instance-path'], 1: ['archive-root'], 2: ['server-host', 'server-user'] }[shown];
    const empty = required?.map($).find((input) => !input.value.trim());
    if (!empty) return null;
    return { message: shown === 2 ? SERVER_REQUIRED_MESSAGE : REQUIRED_MESSAGE, field: empty };
  }

  /* ----- Drawing: from what it is given, nothing else ----- */

  function drawWizard({ step, localOnly, running }) {
    const flow = flowOf(localOnly);
    const shown = flow[step];
    for (const section of document.querySelectorAll('#setup-form .step')) {
      section.hidden = Number(section.dataset.step) !== shown;
    }
    $('wizard-progress').querySelectorAll('span').forEach((bar, index) => {
      bar.hidden = index >= flow.length;
      bar.classList.toggle('reached', index <= step);
    });
    setText('step-count', `Step ${step + 1} of ${flow.length}`);
    setText('wizard-back', step === 0 ? 'Cancel' : 'Back');
    if (!running) setText('wizard-next', isLastPosition({ step, localOnly }) ? 'Finish setup' : 'Continue');
    $('server-host').required = !localOnly;
    $('server-user').required = !localOnly;
    setText('suggested-url', `http://${$('server-host').value.trim() || 'your-home-server'}`);
  }

  // The fields that hang under a choice are shown only while that choice is made.
  function drawGroups() {
    $('net-dns-fields').hidden = $('net-acme-mode').value !== 'dns';
    $('net-wg-fields').hidden = !$('net-wg-enable').checked;
    $('admin-login-fields').hidden = !$('admin-login-enable').checked;
  }

  function drawBusy({ running, step, localOnly }) {
    $('wizard-next').classList.toggle('busy', running);
    $('wizard-progress').classList.toggle('busy', running);
    $('setup-form').setAttribute('aria-busy', String(running));
    setText('wizard-next',
            running ? 'Preparing Hollowmere...' : isLastPosition({ step, localOnly }) ? 'Finish setup' : 'Continue');
    // Named before they are enabled, so a focus that comes back to one meets its current name.
    for (const id of ['wizard-back', 'wizard-next']) setDisabled($(id), running);
  }

  function credentialLine(label, value) {
    const line = document.createElement('span');
    const code = document.createElement('code');
    code.textContent = String(value ?? '');
    line.append(label, code);
    return line;
  }

  function drawDone({ result, elapsed, localOnly, instancePath }) {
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

    $('done-imports').hidden = !instancePath;
  }

  /* ----- Moving through the steps ----- */

  function focusFirstInput() {
    const step = document.querySelector('#setup-form .step:not([hidden])');
    step?.querySelector('input, select, textarea')?.focus();
  }

  function setBusy(running) {
    state.running = running;
    drawBusy(state);
  }

  function moveTo(step) {
    state.step = step;
    drawWizard(state);
  }

  function chooseLocalOnly() {
    setText('setup-error', '');
    state.localOnly = true;
    moveTo(state.step + 1);
    focusFirstInput();
  }

  function back() {
    if (state.running) return;
    setText('setup-error', '');
    taskProgress.hidePanel();
    if (state.step === 0) {
      showReturnScreen();
      return;
    }
    moveTo(state.step - 1);
  }

  async function next(event) {
    event?.preventDefault();
    if (state.running) return;
    setText('setup-error', '');
    const shown = flowOf(state.localOnly)[state.step];
    const problem = stepProblem(shown);
    if (problem) {
      setText('setup-error', problem.message);
      markInvalid(problem.field, 'setup-error');
      problem.field.focus();
      return;
    }
    // Continue on the server step is the explicit choice of a home server, also after a Back from the
    // local flow.
    if (shown === 2) state.localOnly = false;
    if (!isLastPosition(state)) {
      moveTo(state.step + 1);
      focusFirstInput();
      return;
    }
    await finishSetup();
  }

  function showResult(result, elapsed) {
    const url = typeof result.url === 'string' ? result.url : '';
    const instancePath = typeof result.instancePath === 'string' ? result.instancePath : '';
    state.doneUrl = url;
    connection.set({ instancePath, portalUrl: url, localOnly: state.localOnly });
    drawDone({ result, elapsed, localOnly: state.localOnly, instancePath });
    show('done');
    resultShown();
  }

  // Once the end of a setup is on screen, the back end may forget the admin password it kept for a page
  // that reloads, and a later start-up goes its usual way.
  function resultShown() {
    call('task_progress', { resultShown: true }).catch(() => {
      // Not heard: a reload shows the same end once more, which is all that happens.
    });
  }

  /* ----- Asking the window shell ----- */

  async function readHostOs() {
    if (!state.hostOs) {
      try {
        const name = await call('host_os');
        state.hostOs = typeof name === 'string' && name ? name : 'unknown';
      } catch {
        state.hostOs = 'unknown';
      }
    }
    return state.hostOs;
  }

  async function open(folder = '') {
    const from = activeScreen();
    if (from) setReturnScreen(from.id);
    // Setting up runs bash, git and python3 on this computer, which Windows does not offer.
    if (await readHostOs() === 'windows') {
      setText('platform-error', '');
      show('platform-note');
      return;
    }
    const folderField = $('instance-path');
    if (folder) folderField.value = folder;
    else if (!folderField.value.trim()) folderField.value = '~/Hollowmere';
    if (!$('archive-root').value.trim()) $('archive-root').value = '~/Archivo_Ordenado';
    setText('setup-error', '');
    for (const field of $('setup-form').querySelectorAll('[aria-invalid="true"]')) clearInvalid(field);
    taskProgress.hidePanel();
    state.step = 0;
    state.localOnly = false;
    setBusy(false);
    drawWizard(state);
    show('wizard');
    folderField.focus();
  }

  async function finishSetup() {
    setBusy(true);
    const problem = passwordProblem(state.localOnly);
    if (problem) {
      setText('setup-error', problem.message);
      setBusy(false);
      markInvalid(problem.field, 'setup-error');
      problem.field.focus();
      return;
    }
    let result;
    const started = Date.now();
    taskProgress.begin();
    try {
      result = await call('complete_setup', { request: setupRequest(state.localOnly) });
    } catch (reason) {
      setText('setup-error', errorText(reason, 'Could not finish setup.'));
      setBusy(false);
      await taskProgress.end(true);
      resultShown();
      return;
    }
    taskProgress.end(false);
    // The wizard's buttons stay disabled: its screen is left, and a second press must not set up again.
    showResult(result ?? {}, Date.now() - started);
  }

  /* ----- Coming back to a setup after the page started again ----- */

  // The wizard's screen with its form put away: only the setup's progress, followed until it answers.
  function drawFollowing() {
    for (const section of document.querySelectorAll('#setup-form .step')) section.hidden = true;
    $('wizard-progress').querySelectorAll('span').forEach((bar) => bar.classList.add('reached'));
    setText('step-count', '');
    setBusy(true);
  }

  // How a setup that this page did not see end ended: the done screen, or the wizard with the failure.
  async function showEnd(snapshot) {
    if (snapshot.result && typeof snapshot.result === 'object') {
      state.localOnly = !snapshot.result.url;
      showResult(snapshot.result, snapshot.totalElapsedMs);
      return;
    }
    await open();
    // The screen this page came from is gone with the page: Cancel leads to the ways in.
    setReturnScreen('welcome');
    setText('setup-error', errorText(snapshot.error, 'Could not finish setup.'));
    taskProgress.drawEnded(snapshot);
    resultShown();
  }

  // At start-up: true when a setup runs, or ended and its end was never shown, and the page went back to
  // it; false for the usual start-up.
  async function resume() {
    let snapshot;
    try {
      snapshot = await call('task_progress');
    } catch {
      return false;
    }
    if (!snapshot || typeof snapshot !== 'object') return false;
    // An update reports through the same progress and has a screen of its own.
    if (snapshot.task === 'update') return updates.resume(snapshot);
    if (snapshot.running) {
      state.step = 0;
      state.localOnly = false;
      show('wizard');
      drawFollowing();
      taskProgress.follow(showEnd);
      return true;
    }
    if (snapshot.resultShown || (snapshot.result == null && snapshot.error == null)) return false;
    await showEnd(snapshot);
    return true;
  }

  /* ----- Hooks for start() ----- */

  function connect() {
    $('setup-form').addEventListener('submit', next);
    $('wizard-back').addEventListener('click', back);
    $('local-only-choice').addEventListener('click', chooseLocalOnly);
    $('server-host').addEventListener('input', () => drawWizard(state));
    for (const id of ['net-acme-mode', 'net-wg-enable', 'admin-login-enable']) {
      $(id).addEventListener('change', drawGroups);
    }
    drawGroups();
    // An empty address starts the local portal of a local-only installation (see connection.openPortal).
    $('done-open').addEventListener('click', () => connection.openPortal(state.doneUrl));
    $('done-imports').addEventListener('click', () => {
      importMonitor.open(connection.instancePath, connection.portalUrl);
    });
  }

  return { screens: ['wizard', 'done'], state, connect, open, resume };
})();
