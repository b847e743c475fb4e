/* ===== Task progress: the step list, the output tail and Cancel of a setup or an update =====
   The back end runs one task at a time, a setup or an installation's update, and reports both through
   `task_progress`. begin() starts following a setup (polling every 500 ms) and end(failed) stops it; the
   wizard calls both around `complete_setup`. follow(ended) does the same for a task already running when the
   page started. An update is drawn the same way on its own screen, `updating`: each call then names the
   panel, 'update'. Leaving the panel's screen stops the polling too. */

// "42 s", "3 min 05 s". The done screen says how long the setup took in the same words.
function formatDuration(milliseconds) {
  const seconds = Math.max(0, Math.floor(Number(milliseconds) / 1000) || 0);
  if (seconds < 60) return `${seconds} s`;
  return `${Math.floor(seconds / 60)} min ${String(seconds % 60).padStart(2, '0')} s`;
}

// The same time as a screen reader should say it: "12 seconds", "3 minutes 5 seconds".
function spokenDuration(milliseconds) {
  const seconds = Math.max(0, Math.floor(Number(milliseconds) / 1000) || 0);
  const part = (count, unit) => `${count} ${unit}${count === 1 ? '' : 's'}`;
  if (seconds < 60) return part(seconds, 'second');
  const rest = seconds % 60;
  return rest === 0 ? part(Math.floor(seconds / 60), 'minute')
    : `${part(Math.floor(seconds / 60), 'minute')} ${part(rest, 'second')}`;
}

const taskProgress = (() => {
  // `said` is what the panel's status last told screen readers, so each step is announced once. `following`
  // is what follow() hands the ended task to; null while begin() follows a task this page started.
  const state = { panel: 'setup', said: '', following: null };

  // The screen of each panel, its elements and its Cancel button's words.
  const PANELS = {
    setup: { screen: 'wizard', panel: 'setup-progress', steps: 'setup-steps', output: 'setup-output',
             cancelRow: 'setup-cancel-row', cancel: 'setup-cancel', cancelLabel: 'Cancel setup',
             status: 'setup-step-status' },
    update: { screen: 'updating', panel: 'update-progress', steps: 'update-steps', output: 'update-output',
              cancelRow: 'update-cancel-row', cancel: 'update-cancel', cancelLabel: 'Cancel update',
              status: 'update-step-status' },
  };
  const ids = () => PANELS[state.panel];

  const STEP_NOTES = { skipped: 'already done', failed: 'failed', cancelled: 'stopped' };
  // What a screen reader says after a step's label: the marks before it are drawn, not written, and the
  // visible note says nothing for a step that is waiting or done.
  const SPOKEN_STATES = {
    waiting: 'waiting', done: 'done', skipped: 'already done', failed: 'failed', cancelled: 'stopped',
  };

  function spokenState(stepState, snapshot) {
    if (stepState === 'running') return `running, ${spokenDuration(snapshot.stepElapsedMs)}`;
    return SPOKEN_STATES[stepState] ?? 'waiting';
  }

  /* ----- Drawing: from what it is given, nothing else ----- */

  function drawStep(row, step, snapshot) {
    const stepState = typeof step.state === 'string' ? step.state : 'waiting';
    const label = String(step.label ?? '');
    const note = stepState === 'running' ? formatDuration(snapshot.stepElapsedMs) : STEP_NOTES[stepState] ?? '';
    if (!row.firstChild) {
      row.className = 'task-step';
      const mark = document.createElement('span');
      mark.className = 'step-mark';
      mark.setAttribute('aria-hidden', 'true');
      const text = document.createElement('span');
      text.className = 'step-label';
      const extra = document.createElement('span');
      extra.className = 'step-note';
      extra.setAttribute('aria-hidden', 'true');
      const spoken = document.createElement('span');
      spoken.className = 'visually-hidden';
      row.append(mark, text, extra, spoken);
    }
    // Redrawn twice a second: only what changed is touched, so the running ring keeps turning smoothly.
    if (row.dataset.state !== stepState) row.dataset.state = stepState;
    setTextIfChanged(row.children[1], label);
    setTextIfChanged(row.children[2], note);
    setTextIfChanged(row.children[3], `, ${spokenState(stepState, snapshot)}`);
  }

  // The step list changes silently; its status says each step as it starts, and a step that failed or was
  // stopped, once each.
  function announce(steps) {
    const running = steps.find((step) => step?.state === 'running');
    const ended = steps.find((step) => step?.state === 'failed' || step?.state === 'cancelled');
    let sentence = '';
    if (running) sentence = String(running.label ?? '');
    else if (ended) sentence = `${String(ended.label ?? '')}: ${STEP_NOTES[ended.state]}`;
    if (!sentence || sentence === state.said) return;
    state.said = sentence;
    setText(ids().status, sentence);
  }

  function drawTaskProgress(snapshot) {
    const steps = Array.isArray(snapshot.steps) ? snapshot.steps : [];
    announce(steps);
    const list = $(ids().steps);
    while (list.children.length > steps.length) list.lastChild.remove();
    while (list.children.length < steps.length) list.append(document.createElement('li'));
    steps.forEach((step, index) => drawStep(list.children[index], step ?? {}, snapshot));

    const lines = Array.isArray(snapshot.output) ? snapshot.output.map(String) : [];
    const output = $(ids().output);
    setTextIfChanged(output, lines.join('\n'));
    output.hidden = lines.length === 0;
    const panel = $(ids().panel);
    const appearing = panel.hidden && steps.length > 0;
    panel.hidden = steps.length === 0;
    // The wizard's own step fills most of a small window; once Finish is pressed, the progress is what
    // matters, so it is brought into view when it first appears.
    if (appearing) panel.scrollIntoView({ block: 'nearest' });
  }

  // Before the first answer of a task: an empty panel, kept hidden, and Cancel ready.
  function drawStarting() {
    state.said = '';
    setText(ids().status, '');
    $(ids().steps).replaceChildren();
    setText(ids().output, '');
    $(ids().output).hidden = true;
    $(ids().panel).hidden = true;
    $(ids().cancelRow).hidden = false;
    drawCancel(false);
  }

  function drawCancel(cancelling) {
    setText(ids().cancel, cancelling ? 'Cancelling…' : ids().cancelLabel);
    setDisabled($(ids().cancel), cancelling);
  }

  /* ----- Asking the window shell ----- */

  function readable(snapshot) {
    return snapshot && typeof snapshot === 'object';
  }

  function answered(snapshot) {
    if (!readable(snapshot)) return;
    const ended = state.following;
    // Until the task begin() follows has begun, the answer is the last one's.
    if (!ended && !snapshot.running) return;
    drawTaskProgress(snapshot);
    if (!ended || snapshot.running || (snapshot.result == null && snapshot.error == null)) return;
    progress.stop();
    $(ids().cancelRow).hidden = true;
    ended(snapshot);
  }

  // A failed poll is tried again at the next tick; the task itself goes on either way.
  const progress = makePoll({
    screens: () => [ids().screen],
    every: 500,
    ask: () => call('task_progress'),
    answered,
  });

  async function cancel() {
    drawCancel(true);
    try {
      // False when no task was running or on its way: there is nothing to wait for.
      if ((await call('cancel_task')) === false) drawCancel(false);
    } catch {
      // The task's own answer says how it ended; a cancel that did not arrive leaves it running.
      drawCancel(false);
    }
  }

  /* ----- Following one task ----- */

  function usePanel(panel) {
    state.panel = PANELS[panel] ? panel : 'setup';
  }

  function begin(panel = 'setup') {
    usePanel(panel);
    state.following = null;
    drawStarting();
    progress.start();
  }

  // Follows a task this page did not start (it was reloaded while the task ran) until the task has
  // answered, then hands that snapshot, which holds the result or the failure, to `ended`.
  function follow(ended, panel = 'setup') {
    usePanel(panel);
    state.following = ended;
    drawStarting();
    progress.start();
  }

  // After a failure the final state stays in view, the failed step marked and its tool's last words under
  // it; after success the wizard is left, so there is nothing more to draw. An update's screen stays either
  // way, so its final state is drawn either way (`keep`).
  async function end(failed, keep = false) {
    progress.stop();
    const generation = progress.generation;
    $(ids().cancelRow).hidden = true;
    if (!failed && !keep) {
      $(ids().panel).hidden = true;
      return;
    }
    let snapshot;
    try {
      snapshot = await call('task_progress');
    } catch {
      return; // The last drawing stays.
    }
    // A task begun meanwhile draws its own progress.
    if (generation === progress.generation && readable(snapshot)) drawTaskProgress(snapshot);
  }

  // The final state of a task that failed, as end(true) leaves it, from a snapshot already in hand.
  function drawEnded(snapshot, panel = 'setup') {
    usePanel(panel);
    progress.stop();
    $(ids().cancelRow).hidden = true;
    drawTaskProgress(snapshot);
  }

  // The wizard's Back and reopening clear a finished setup's panel away; a running one stays.
  function hidePanel() {
    if (!progress.wanted) $(PANELS.setup.panel).hidden = true;
  }

  /* ----- Hooks for start() ----- */

  function connect() {
    $(PANELS.setup.cancel).addEventListener('click', cancel);
    $(PANELS.update.cancel).addEventListener('click', cancel);
  }

  return { state, connect, begin, follow, end, drawEnded, hidePanel };
})();
