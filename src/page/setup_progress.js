/* ===== Setup progress: the step list, the output tail and Cancel under the finishing wizard =====
   startSetupProgress() begins following a setup (polling `setup_progress` every 500 ms) and
   endSetupProgress(outcome) stops it; the wizard calls both around `complete_setup`. */

// Each following of a setup counts; answers to polls of an earlier one, or that arrive after a newer
// answer was drawn, are dropped.
let progressRound = 0;
let progressTimer = null;
let progressAsked = 0;
let progressDrawn = 0;

const STEP_NOTES = { skipped: 'already done', failed: 'failed', cancelled: 'stopped' };

// "42 s", "3 min 05 s".
function formatDuration(milliseconds) {
  const seconds = Math.max(0, Math.floor(Number(milliseconds) / 1000) || 0);
  if (seconds < 60) return `${seconds} s`;
  return `${Math.floor(seconds / 60)} min ${String(seconds % 60).padStart(2, '0')} s`;
}

function stepRow(row, step, snapshot) {
  const state = typeof step.state === 'string' ? step.state : 'waiting';
  const label = String(step.label ?? '');
  const note = state === 'running' ? formatDuration(snapshot.stepElapsedMs) : STEP_NOTES[state] ?? '';
  if (!row.firstChild) {
    row.className = 'setup-step';
    const mark = document.createElement('span');
    mark.className = 'step-mark';
    mark.setAttribute('aria-hidden', 'true');
    const text = document.createElement('span');
    text.className = 'step-label';
    const extra = document.createElement('span');
    extra.className = 'step-note';
    row.append(mark, text, extra);
  }
  // Redrawn twice a second: only what changed is touched, so the running ring keeps turning smoothly.
  if (row.dataset.state !== state) row.dataset.state = state;
  setTextIfChanged(row.children[1], label);
  setTextIfChanged(row.children[2], note);
}

function drawSetupProgress(snapshot) {
  const steps = Array.isArray(snapshot.steps) ? snapshot.steps : [];
  const list = $('setup-steps');
  while (list.children.length > steps.length) list.lastChild.remove();
  while (list.children.length < steps.length) list.append(document.createElement('li'));
  steps.forEach((step, index) => stepRow(list.children[index], step ?? {}, snapshot));

  const lines = Array.isArray(snapshot.output) ? snapshot.output.map(String) : [];
  const output = $('setup-output');
  setTextIfChanged(output, lines.join('\n'));
  output.hidden = lines.length === 0;
  const panel = $('setup-progress');
  const appearing = panel.hidden && steps.length > 0;
  panel.hidden = steps.length === 0;
  // The wizard's own step fills most of a small window; once Finish is pressed, the progress is what
  // matters, so it is brought into view when it first appears.
  if (appearing) panel.scrollIntoView({ block: 'nearest' });
}

async function pollSetupProgress(round, runningOnly) {
  const asked = ++progressAsked;
  let snapshot;
  try {
    snapshot = await call('setup_progress');
  } catch {
    return; // The next poll tries again; the setup itself goes on either way.
  }
  if (round !== progressRound || asked < progressDrawn) return;
  if (!snapshot || typeof snapshot !== 'object') return;
  // Until this setup has begun, the answer is the last one's.
  if (runningOnly && !snapshot.running) return;
  progressDrawn = asked;
  drawSetupProgress(snapshot);
}

function startSetupProgress() {
  const round = ++progressRound;
  clearInterval(progressTimer);
  $('setup-steps').replaceChildren();
  setText('setup-output', '');
  $('setup-output').hidden = true;
  $('setup-progress').hidden = true;
  $('setup-cancel-row').hidden = false;
  $('setup-cancel').disabled = false;
  setText('setup-cancel', 'Cancel setup');
  progressTimer = setInterval(() => pollSetupProgress(round, true), 500);
  pollSetupProgress(round, true);
}

// After a failure the final state stays in view, the failed step marked and its tool's last words under it;
// after success the wizard is left, so there is nothing more to draw.
async function endSetupProgress(failed) {
  const round = ++progressRound;
  clearInterval(progressTimer);
  progressTimer = null;
  $('setup-cancel-row').hidden = true;
  if (failed) await pollSetupProgress(round, false);
  else $('setup-progress').hidden = true;
}

function hideSetupProgress() {
  if (progressTimer === null) $('setup-progress').hidden = true;
}

async function cancelSetup() {
  const button = $('setup-cancel');
  button.disabled = true;
  setText('setup-cancel', 'Cancelling…');
  try {
    await call('cancel_setup');
  } catch {
    // The setup's own answer says how it ended; a cancel that did not arrive leaves it running.
    button.disabled = false;
    setText('setup-cancel', 'Cancel setup');
  }
}

function connectSetupProgress() {
  $('setup-cancel').addEventListener('click', cancelSetup);
}

connectSetupProgress();
