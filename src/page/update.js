/* ===== Updates: the badges that say an installation can be updated, "Check for updates", and screen
   `updating`, where an update runs with the setup's step list, output tail and Cancel =====
   showOn(cards) and showConnected(instancePath) ask `check_installation_update` as the launch screens draw
   (the back end asks the network at most once a day by itself); start(instancePath, from) runs
   `update_installation` and returns to `from` with Back; resume(snapshot) takes the page back to an update
   that ran while it was reloaded. An installation whose last update was cut off says so on its card and on
   the connected screen, with "Finish the update" (`finish_installation_update`) and "Go back"
   (`undo_installation_update`), which run on the same screen. */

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

  const UNFINISHED_TEXT = 'The last update did not finish.';

  // What each way of running an update is called and says when it ends well.
  const tasks = {
    update_installation: { title: (name) => `Updating ${name}`, done: 'Your installation is up to date.' },
    finish_installation_update: { title: (name) => `Updating ${name}`, done: 'Your installation is up to date.' },
    undo_installation_update: {
      title: (name) => `Returning ${name} to the version it had`,
      done: 'Your installation is back at the version it had.',
    },
  };

  /* ----- Words: from an answer, nothing else ----- */

  function isUnfinished(answer) {
    return answer?.unfinished === true;
  }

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
    const unfinished = isUnfinished(answer);
    const text = unfinished ? UNFINISHED_TEXT : availableText(answer);
    setText('connected-update-badge', text);
    $('connected-update-badge').hidden = !text;
    $('connected-update-now').hidden = !text || unfinished;
    $('connected-update-finish').hidden = !unfinished;
    $('connected-update-undo').hidden = !unfinished;
    $('connected-update-check').hidden = unfinished;
    setText('connected-update-status', unfinished ? '' : status ?? '');
  }

  // The two ways out of an update that was cut off, below the card (a card is itself a button).
  function unfinishedRow(instance, name) {
    const row = document.createElement('div');
    row.className = 'card-unfinished';
    const words = document.createElement('span');
    words.className = 'card-update';
    words.textContent = UNFINISHED_TEXT;
    const finish = document.createElement('button');
    finish.type = 'button';
    finish.textContent = 'Finish the update';
    finish.addEventListener('click', () => start(instance.path, 'instances', name, 'finish_installation_update'));
    const undo = document.createElement('button');
    undo.type = 'button';
    undo.className = 'secondary';
    undo.textContent = 'Go back';
    undo.addEventListener('click', () => start(instance.path, 'instances', name, 'undo_installation_update'));
    row.append(words, finish, undo);
    return row;
  }

  function drawUpdating(name, command = 'update_installation') {
    setText('updating-title', name ? tasks[command].title(name) : 'Updating Hollowmere');
    $('update-outcome').hidden = true;
    setText('update-outcome', '');
    setText('update-error', '');
    $('update-back').hidden = true;
  }

  function drawOutcome(error, command = 'update_installation') {
    $('update-outcome').hidden = Boolean(error);
    setText('update-outcome', error ? '' : tasks[command].done);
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
      const item = list.children[index];
      const badge = item?.querySelector('.card-update');
      if (!badge) return;
      if (isUnfinished(answer)) {
        badge.hidden = true;
        item.querySelector('.card-unfinished')?.remove();
        item.append(unfinishedRow(instance, instance.name));
        return;
      }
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

  function ended(error, command = 'update_installation') {
    state.running = false;
    drawOutcome(error, command);
    notifyDesktop(error ?? (command === 'undo_installation_update' ? tasks[command].done : 'Hollowmere is updated.'));
    call('task_progress', { resultShown: true }).catch(() => {});
  }

  // `command` is update_installation, or for an update that was cut off finish_installation_update or
  // undo_installation_update.
  async function start(instancePath, from, name = '', command = 'update_installation') {
    if (state.running || !instancePath) return;
    state.running = true;
    state.updatingPath = instancePath;
    state.returnTo = from;
    drawUpdating(name || instancePath.split('/').filter(Boolean).pop() || '', command);
    show('updating');
    taskProgress.begin('update');
    let error = null;
    try {
      await call(command, { instancePath });
    } catch (reason) {
      error = errorText(reason, 'Could not update this installation.');
    }
    await taskProgress.end(Boolean(error), true);
    ended(error, command);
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
      taskProgress.follow((last) => {
        taskProgress.drawEnded(last, 'update');
        ended(last.error ?? null);
      }, 'update');
    } else {
      taskProgress.drawEnded(snapshot, 'update');
      drawOutcome(snapshot.error ?? null);
      call('task_progress', { resultShown: true }).catch(() => {});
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
    if (state.returnTo === 'instances') {
      // The cards are drawn again, with what their installations say now.
      launch.restart();
      return;
    }
    show(state.returnTo);
    if (state.returnTo === 'connected') showConnected(state.connectedPath);
  }

  /* ----- Hooks for start() ----- */

  function connect() {
    $('connected-update-check').addEventListener('click', checkNow);
    $('connected-update-now').addEventListener('click', () => start(state.connectedPath, 'connected'));
    $('connected-update-finish').addEventListener('click',
      () => start(state.connectedPath, 'connected', '', 'finish_installation_update'));
    $('connected-update-undo').addEventListener('click',
      () => start(state.connectedPath, 'connected', '', 'undo_installation_update'));
    $('update-back').addEventListener('click', back);
  }

  return { screens: ['updating'], state, connect, showOn, showConnected, start, resume, availableText, answerText };
})();
