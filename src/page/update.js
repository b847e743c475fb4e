/* ===== Updates: the badges that say an installation can be updated, "Check for updates", and screen
   `updating`, where an update runs with the setup's step list, output tail and Cancel =====
   showOn(cards) and showConnected(instancePath) ask `check_installation_update` as the launch screens draw
   (the back end asks the network at most once a day by itself); start(instancePath, from) runs
   `update_installation` and returns to `from` with Back; resume(snapshot) takes the page back to an update
   that ran while it was reloaded. */

const NEEDS_UPDATE_MESSAGE = 'This Hollowmere installation needs an update before it can import files.';

const updates = (() => {
  const state = {
    // The installation the connected screen shows and the screen Back on `updating` returns to.
    connectedPath: '',
    updatingPath: '',
    returnTo: 'connected',
    running: false,
    // Each drawing of the connected screen counts; an answer for an earlier one is dropped.
    connectedRound: 0,
  };

  /* ----- Words: from an answer, nothing else ----- */

  function availableText(answer) {
    const behind = Number(answer?.behind);
    if (!Number.isInteger(behind) || behind <= 0) return '';
    return behind === 1 ? 'Update available: 1 change' : `Update available: ${behind} changes`;
  }

  // What "Check for updates" found, in words.
  function answerText(answer) {
    if (!answer || typeof answer !== 'object') return 'Could not check for updates.';
    if (typeof answer.reason === 'string' && answer.reason) return answer.reason;
    return availableText(answer) || `Up to date, ${answer.date ?? ''}`.trim().replace(/,$/, '');
  }

  /* ----- Drawing ----- */

  function drawConnected(answer, status) {
    const text = availableText(answer);
    setText('connected-update-badge', text);
    $('connected-update-badge').hidden = !text;
    $('connected-update-now').hidden = !text;
    setText('connected-update-status', status ?? '');
  }

  function drawUpdating(name) {
    setText('updating-title', name ? `Updating ${name}` : 'Updating Hollowmere');
    $('update-outcome').hidden = true;
    setText('update-outcome', '');
    setText('update-error', '');
    $('update-back').hidden = true;
  }

  function drawOutcome(error) {
    $('update-outcome').hidden = Boolean(error);
    setText('update-outcome', error ? '' : 'Your installation is up to date.');
    setText('update-error', error ?? '');
    $('update-back').hidden = false;
  }

  /* ----- Asking the window shell ----- */

  async function check(instancePath, now = false) {
    return call('check_installation_update', now ? { instancePath, now: true } : { instancePath });
  }

  // Each card of a local installation gets its badge once its answer is in; a card whose installation cannot
  // say stays as it is.
  function showOn(instances, list) {
    instances.forEach(async (instance, index) => {
      let answer;
      try {
        answer = await check(instance.path);
      } catch {
        return;
      }
      const badge = list.children[index]?.querySelector('.card-update');
      if (!badge) return;
      const text = availableText(answer);
      badge.textContent = text;
      badge.hidden = !text;
    });
  }

  async function showConnected(instancePath) {
    const round = ++state.connectedRound;
    state.connectedPath = instancePath;
    $('connected-update').hidden = !instancePath;
    drawConnected(null, '');
    setDisabled($('connected-update-check'), false);
    if (!instancePath) return;
    try {
      const answer = await check(instancePath);
      if (round === state.connectedRound) drawConnected(answer, '');
    } catch {
      // Nothing to show until the person asks.
    }
  }

  async function checkNow() {
    const round = ++state.connectedRound;
    const button = $('connected-update-check');
    setDisabled(button, true);
    setText('connected-update-status', 'Checking…');
    let answer = null;
    let failure = null;
    try {
      answer = await check(state.connectedPath, true);
    } catch (reason) {
      failure = errorText(reason, 'Could not check for updates.');
    }
    if (round !== state.connectedRound) return;
    setDisabled(button, false);
    drawConnected(answer, failure ?? answerText(answer));
  }

  // The notification rule of imports: the shell shows it only while the window is not focused.
  function notifyEnd(message) {
    call('notify_imports_finished', { message }).catch(() => {
      // No notification service: the screen itself says how the update ended.
    });
  }

  function ended(error) {
    state.running = false;
    drawOutcome(error);
    notifyEnd(error ?? 'Hollowmere is updated.');
    call('setup_progress', { resultShown: true }).catch(() => {});
  }

  async function start(instancePath, from, name = '') {
    if (state.running || !instancePath) return;
    state.running = true;
    state.updatingPath = instancePath;
    state.returnTo = from;
    drawUpdating(name || instancePath.split('/').filter(Boolean).pop() || '');
    show('updating');
    setupProgress.begin('update');
    let error = null;
    try {
      await call('update_installation', { instancePath });
    } catch (reason) {
      error = errorText(reason, 'Could not update this installation.');
    }
    await setupProgress.end(Boolean(error), true);
    ended(error);
  }

  // At start-up, with the last progress: an update that runs is followed here; one that ended unseen shows
  // its end. True when the page went to it.
  function resume(snapshot) {
    if (!snapshot || snapshot.task !== 'update') return false;
    const path = typeof snapshot.instancePath === 'string' ? snapshot.instancePath : '';
    if (!snapshot.running && (snapshot.resultShown || (snapshot.result == null && snapshot.error == null))) {
      return false;
    }
    state.updatingPath = path;
    state.returnTo = 'welcome';
    drawUpdating(path.split('/').filter(Boolean).pop() || '');
    show('updating');
    if (snapshot.running) {
      state.running = true;
      setupProgress.follow((last) => {
        setupProgress.drawEnded(last, 'update');
        ended(last.error ?? null);
      }, 'update');
    } else {
      setupProgress.drawEnded(snapshot, 'update');
      drawOutcome(snapshot.error ?? null);
      call('setup_progress', { resultShown: true }).catch(() => {});
    }
    return true;
  }

  function back() {
    if (state.returnTo === 'welcome') {
      // The page started on this screen: the usual start-up decides where to go.
      launch.restart();
      return;
    }
    if (state.returnTo === 'first-import') {
      importMonitor.open(connection.instancePath, connection.portalUrl);
      return;
    }
    show(state.returnTo);
    if (state.returnTo === 'connected') showConnected(state.connectedPath);
  }

  /* ----- Hooks for start() ----- */

  function connect() {
    $('connected-update-check').addEventListener('click', checkNow);
    $('connected-update-now').addEventListener('click', () => start(state.connectedPath, 'connected'));
    $('update-back').addEventListener('click', back);
  }

  return { screens: ['updating'], state, connect, showOn, showConnected, start, resume, availableText, answerText };
})();
