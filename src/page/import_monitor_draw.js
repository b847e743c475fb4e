/* ===== Import monitor's drawing: a Sink snapshot on screen `first-import` =====
   readSink() turns the Sink script's answer into one plain view, once per answer; the draw functions show
   a view and nothing else, so the monitor (import_monitor.js) decides what to ask and what to do next. */

const jobPhases = {
  received: { label: 'Waiting in Sink', rank: 0 },
  copying: { label: 'Copying to archive', rank: 1 },
  indexing: { label: 'Indexing', rank: 2 },
  ingesting: { label: 'Ingesting export', rank: 2 },
  complete: { label: 'Ready in archive', rank: 3 },
  failed: { label: 'Needs attention', rank: 0 },
};

// The Sink script writes counts as integers, and some as booleans; anything missing counts as none.
function snapshotCount(value) {
  return Number(value) || 0;
}

// Whatever the answer holds, a view with every field present: objects where objects are expected, lists
// where lists are, and the worker's error as text (empty: none).
function readSink(snapshot) {
  const sink = snapshot && typeof snapshot === 'object' ? snapshot : {};
  return {
    path: String(sink.sink_path ?? ''),
    summary: sink.summary && typeof sink.summary === 'object' ? sink.summary : {},
    jobs: (Array.isArray(sink.jobs) ? sink.jobs : []).filter((job) => job && typeof job === 'object'),
    workerRunning: sink.worker_running === true,
    workerError: typeof sink.worker_error === 'string' ? sink.worker_error : '',
    staged: Array.isArray(sink.staged_files) ? sink.staged_files : [],
    refused: Array.isArray(sink.stage_errors) ? sink.stage_errors : [],
  };
}

function pluralWord(word, amount, ending = 's') {
  return amount === 1 ? word : word + ending;
}

function formatEta(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return 'Estimating time remaining';
  return `About ${Math.max(1, Math.ceil(seconds / 60))} min remaining`;
}

function jobLabel(phase) {
  return jobPhases[phase]?.label ?? String(phase ?? '');
}

// The summary's counts, and the sentence that follows them once files are in the archive (else empty).
function summaryParts(summary) {
  const batches = snapshotCount(summary.batches);
  if (batches === 0) return ['Your Sink is ready for its first import.', ''];
  const ingested = snapshotCount(summary.ingested_files);
  const remaining = snapshotCount(summary.remaining_files);
  // A queue with nothing left has no time left either, whatever estimate came with it; but only the snapshot
  // itself can say so: a count it leaves out is unknown, not zero.
  const finished = [summary.remaining_files, summary.queued, summary.running].every((count) => count === 0);
  const eta = finished ? 'Nothing left to import' : formatEta(summary.eta_seconds);
  const counts =
    `${batches} ${pluralWord('batch', batches, 'es')} · ${ingested} ingested · ${remaining} remaining · ${eta}`;
  const next = ingested === 0 ? ''
    : ' Your archive can now connect these files with dates, people and documents from the next source you add.';
  return [counts, next];
}

// The sentence after the counts reads as one text but sits on a line of its own.
function drawSummary(summary) {
  const [counts, next] = summaryParts(summary);
  const element = $('sink-summary');
  if (element.textContent === counts + next) return;
  const line = document.createElement('span');
  line.textContent = counts;
  element.replaceChildren(line);
  if (!next) return;
  const sentence = document.createElement('span');
  sentence.className = 'summary-next';
  sentence.textContent = next;
  element.append(sentence);
}

function jobDetail(job) {
  if (job.status === 'failed') return String(job.error ?? '');
  const total = snapshotCount(job.total_files);
  const unit = pluralWord(job.kind === 'photos' ? 'file' : 'source', total);
  const processed = snapshotCount(job.processed_files);
  let text = `${processed} of ${total || '?'} ${unit} · ${snapshotCount(job.copied_files)} ingested · ` +
             `${snapshotCount(job.skipped_files)} already indexed`;
  if (job.status === 'running') text += ` · ${formatEta(job.eta_seconds)}`;
  return text;
}

function jobProgress(job) {
  const total = snapshotCount(job.total_files);
  if (total === 0) return 8;
  return Math.min(100, (snapshotCount(job.processed_files) * 100) / total);
}

// Rows are kept and updated in place, so a running job's bar slides to its new width instead of jumping.
function drawJob(row, job) {
  if (!row.firstChild) {
    row.className = 'job';
    row.innerHTML = '<div class="job-head"><span class="job-name"></span><span class="job-label"></span></div>' +
                    '<div class="job-detail"></div>';
  }
  row.dataset.status = String(job.status ?? '');
  setTextIfChanged(row.querySelector('.job-name'), String(job.name ?? ''));
  setTextIfChanged(row.querySelector('.job-label'), jobLabel(job.phase));
  setTextIfChanged(row.querySelector('.job-detail'), jobDetail(job));
  let bar = row.querySelector('.job-bar');
  if (job.status !== 'running') {
    bar?.remove();
    return;
  }
  if (!bar) {
    bar = document.createElement('div');
    bar.className = 'job-bar';
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    bar.append(document.createElement('span'));
    row.append(bar);
  }
  const percent = jobProgress(job);
  bar.setAttribute('aria-label', `${String(job.name ?? '')}: ${jobLabel(job.phase)}`);
  bar.setAttribute('aria-valuenow', String(Math.round(percent)));
  bar.firstChild.style.width = `${percent}%`;
}

function drawPipeline(jobs) {
  const current = jobs.find((job) => job.status === 'running') ?? jobs.find((job) => job.status === 'queued');
  const allComplete = jobs.length > 0 && jobs.every((job) => job.status === 'complete');
  let rank = null;
  if (allComplete) rank = 3;
  else if (current) rank = jobPhases[current.phase]?.rank ?? 0;
  $('sink-pipeline').querySelectorAll('li').forEach((step, index) => {
    const done = allComplete || (rank !== null && index < rank);
    const active = !allComplete && index === rank;
    step.classList.toggle('done', done);
    step.classList.toggle('active', active);
    // The step's state, said as well as drawn (the colours and the pulse reach no screen reader).
    let spoken = step.querySelector('.visually-hidden');
    if (!spoken) {
      spoken = document.createElement('span');
      spoken.className = 'visually-hidden';
      step.append(spoken);
    }
    setTextIfChanged(spoken, done ? ', done' : active ? ', running' : ', waiting');
    if (active) step.setAttribute('aria-current', 'step');
    else step.removeAttribute('aria-current');
  });
}

// A view from readSink().
function drawSink(sink) {
  setTextIfChanged($('sink-path'), sink.path);
  drawSummary(sink.summary);
  drawPipeline(sink.jobs);
  const queue = $('sink-queue');
  while (queue.children.length > sink.jobs.length) queue.lastElementChild.remove();
  sink.jobs.forEach((job, index) => {
    const row = queue.children[index] ?? queue.appendChild(document.createElement('li'));
    drawJob(row, job);
  });
}

function drawDropTexts(title, detail) {
  setText('sink-drop-title', title);
  setText('sink-drop-detail', detail);
}
