/* ===== Import monitor: screen `first-import` =====
   beginFirstImport(instancePath, portalUrl) opens it from "View import monitor" on `connected` (wired with
   the launch screens) and on `done` (wired here); handleDragDrop(event) receives the window's file drags. */

// A worker start was asked for in the current busy period, so refreshes do not ask again.
let sinkStartRequested = false;
// The import the monitor follows for the desktop notification: seen running in this busy period, the
// archive's file count before it began, and whether its one notice has gone out.
let importSeenRunning = false;
let ingestedBeforeImport = null;
let importNoticeSent = false;
// Each opening of the monitor counts; an opening overtaken by a later one starts no timer of its own.
let sinkOpenings = 0;
// The drop zone's return to its idle texts after a drop.
let dropIdleTimer = null;

const dropIdleTitle = 'Drop files into your local pipeline';
const dropIdleDetail = 'Photos, documents, messages and supported exports stay on this computer.';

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

function updatePipeline(jobs) {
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
    if (active) step.setAttribute('aria-current', 'step');
    else step.removeAttribute('aria-current');
  });
}

function renderSink(snapshot) {
  const sink = snapshot && typeof snapshot === 'object' ? snapshot : {};
  const summary = sink.summary && typeof sink.summary === 'object' ? sink.summary : {};
  const jobs = (Array.isArray(sink.jobs) ? sink.jobs : []).filter((job) => job && typeof job === 'object');
  setTextIfChanged($('sink-path'), String(sink.sink_path ?? ''));
  drawSummary(summary);
  updatePipeline(jobs);
  const queue = $('sink-queue');
  while (queue.children.length > jobs.length) queue.lastElementChild.remove();
  jobs.forEach((job, index) => {
    const row = queue.children[index] ?? queue.appendChild(document.createElement('li'));
    drawJob(row, job);
  });
}

// The timer's refresh waits for the last one to answer before it asks again: the Sink script can take longer
// than a second on a busy machine, and calls stacked up on the back end's queue would keep growing and hold
// a worker start or a drop behind them.
let sinkRefreshPending = false;
async function refreshSinkOnTimer() {
  if (sinkRefreshPending) return;
  sinkRefreshPending = true;
  try {
    await refreshSink();
  } finally {
    sinkRefreshPending = false;
  }
}

async function refreshSink() {
  if (!activeInstancePath) return;
  let snapshot;
  try {
    snapshot = await call('sink_status', { instancePath: activeInstancePath });
  } catch (reason) {
    setTextIfChanged($('sink-error'), errorText(reason, 'Could not read the import queue.'));
    return;
  }
  renderSink(snapshot);
  const sink = snapshot && typeof snapshot === 'object' ? snapshot : {};
  const workerError = typeof sink.worker_error === 'string' ? sink.worker_error : '';
  setTextIfChanged($('sink-error'), workerError ? `The import worker stopped: ${workerError} Try Process now.` : '');
  const summary = sink.summary && typeof sink.summary === 'object' ? sink.summary : {};
  const queued = snapshotCount(summary.queued) !== 0;
  // The busy period ends once nothing waits and nothing runs; the next queued work may start a worker again.
  if (!queued && snapshotCount(summary.running) === 0) sinkStartRequested = false;
  if (queued && sink.worker_running !== true && !sinkStartRequested) startSinkProcessing();
  followImportForNotice(sink, summary, workerError);
}

// A word from the desktop when an import that the monitor saw running ends: at most one per busy period.
// The shell shows it only while the main window does not have the focus, and answers true when the user
// activated it, which brings the window forward here.
function followImportForNotice(sink, summary, workerError) {
  const ingested = snapshotCount(summary.ingested_files);
  const running = snapshotCount(summary.running) !== 0 || sink.worker_running === true;
  const busy = snapshotCount(summary.queued) !== 0 || snapshotCount(summary.running) !== 0;
  if (!importSeenRunning) {
    if (!busy || ingestedBeforeImport === null) ingestedBeforeImport = ingested;
    importSeenRunning = running;
    importNoticeSent = false;
    if (!running) return;
  }
  // A worker that stopped with work left ends the import as surely as an empty queue does.
  const stopped = workerError && !running;
  if (busy && !stopped) return;
  if (!importNoticeSent) {
    importNoticeSent = true;
    const count = Math.max(0, ingested - (ingestedBeforeImport ?? ingested));
    sendImportNotice(stopped || (!busy && workerError) ? `Import stopped: ${workerError}`
      : count === 1 ? '1 file is ready in your archive' : `${count} files are ready in your archive`);
  }
  if (!busy) {
    importSeenRunning = false;
    ingestedBeforeImport = ingested;
  }
}

async function sendImportNotice(message) {
  let activated = false;
  try {
    activated = await call('notify_imports_finished', { message });
  } catch {
    return; // No notification service: the monitor itself still shows how the import ended.
  }
  if (activated === true && document.body.dataset.screen !== 'first-import' && activeInstancePath) {
    beginFirstImport(activeInstancePath, activePortalUrl);
  }
}

async function startSinkProcessing() {
  if (sinkStartRequested) return;
  sinkStartRequested = true;
  const button = $('process-sink');
  button.disabled = true;
  button.textContent = 'Processing…';
  try {
    await call('process_sink', { instancePath: activeInstancePath });
    setText('sink-error', 'Import worker started. Watching progress…');
  } catch (reason) {
    // A start that failed may be asked for again at the next refresh.
    sinkStartRequested = false;
    setText('sink-error', errorText(reason, 'Could not start the import.'));
  } finally {
    button.disabled = false;
    button.textContent = 'Process now';
  }
}

// The user asks for a worker whatever the last answer said about one running.
async function processNow() {
  sinkStartRequested = false;
  await startSinkProcessing();
  await refreshSink();
}

async function openSink() {
  try {
    await call('open_sink', { instancePath: activeInstancePath });
  } catch (reason) {
    setText('sink-error', errorText(reason, 'Could not open the Sink.'));
  }
}

function setDropTexts(title, detail) {
  setText('sink-drop-title', title);
  setText('sink-drop-detail', detail);
}

async function stageDroppedFiles(paths) {
  if (!activeInstancePath || paths.length === 0) return;
  const zone = $('sink-drop');
  clearTimeout(dropIdleTimer);
  zone.classList.add('busy');
  zone.setAttribute('aria-busy', 'true');
  setDropTexts(`${paths.length} ${pluralWord('file', paths.length)} entering the pipeline…`,
               'Copying locally. Nothing is being uploaded.');
  setText('sink-error', '');
  try {
    const snapshot = await call('stage_sink_files', { instancePath: activeInstancePath, paths });
    renderSink(snapshot);
    const staged = Array.isArray(snapshot?.staged_files) ? snapshot.staged_files.length : 0;
    setDropTexts(`${staged} ${pluralWord('file', staged)} received`,
                 'Watching them move through classification and indexing…');
    const refused = Array.isArray(snapshot?.stage_errors) ? snapshot.stage_errors : [];
    if (refused.length > 0) setText('sink-error', refused.join('\n'));
    // Fresh files open a fresh request for a worker, whatever was asked for before.
    sinkStartRequested = false;
    await startSinkProcessing();
  } catch (reason) {
    setText('sink-error', errorText(reason, 'Could not add these files.'));
  } finally {
    zone.classList.remove('busy', 'dragging');
    zone.removeAttribute('aria-busy');
    clearTimeout(dropIdleTimer);
    dropIdleTimer = setTimeout(() => {
      // A later drop that is still copying keeps its own texts.
      if (!zone.classList.contains('busy')) setDropTexts(dropIdleTitle, dropIdleDetail);
    }, 2600);
  }
}

function handleDragDrop(event) {
  const type = event?.type;
  $('sink-drop').classList.toggle('dragging', type === 'enter' || type === 'over');
  if (type === 'drop') stageDroppedFiles(Array.isArray(event.paths) ? event.paths : []);
}

// The context cards lead into the portal's own store, so their paths resolve inside the portal's folder.
async function openPortalPath(portalPath) {
  let url;
  try {
    const base = await ensurePortalUrl();
    if (!base) return;
    url = new URL(portalPath, base).href;
  } catch (reason) {
    showErrorOnActiveScreen(errorText(reason, 'Could not open the portal.'));
    return;
  }
  await openPortal(url);
}

async function beginFirstImport(instancePath, portalUrl) {
  activeInstancePath = instancePath;
  activePortalUrl = portalUrl;
  sinkStartRequested = false;
  importSeenRunning = false;
  ingestedBeforeImport = null;
  setText('sink-error', '');
  show('first-import');
  clearInterval(sinkTimer);
  sinkTimer = null;
  const opening = ++sinkOpenings;
  await refreshSink();
  if (opening !== sinkOpenings || document.body.dataset.screen !== 'first-import') return;
  sinkTimer = setInterval(refreshSinkOnTimer, 1000);
}

function connectImportMonitor() {
  const zone = $('sink-drop');
  zone.addEventListener('click', openSink);
  zone.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    if (!event.repeat) openSink();
  });
  $('open-sink').addEventListener('click', openSink);
  $('process-sink').addEventListener('click', processNow);
  $('open-portal').addEventListener('click', () => openPortal());
  for (const button of document.querySelectorAll('#first-import [data-portal-path]')) {
    button.addEventListener('click', () => openPortalPath(button.dataset.portalPath));
  }
  $('done-imports').addEventListener('click', () => beginFirstImport(activeInstancePath, activePortalUrl));
}

connectImportMonitor();
