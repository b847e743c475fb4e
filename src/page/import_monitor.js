/* ===== Import monitor: screen `first-import` =====
   open(instancePath, portalUrl) opens it from "View import monitor" on `connected`, on `done` and on the drop
   banner; drop(event) receives the window's file drags, whichever screen is showing, and tells about them
   on the banner (drop_banner.js) while another screen shows. What it shows is drawn by
   import_monitor_draw.js. It is the one owner of its screen: the card offers drawn on it speak through
   say(), showError() and focusDropZone(). */

const importMonitor = (() => {
  const state = {
    // A worker start was asked for in the current busy period, so refreshes do not ask again.
    startRequested: false,
    // The import the monitor follows for the desktop notification: seen running in this busy period, the
    // archive's file count before it began, and whether its one notice has gone out.
    seenRunning: false,
    ingestedBefore: null,
    noticeSent: false,
    // The drop zone's return to its idle texts after a drop.
    dropIdleTimer: null,
    // Why dropped files were refused, kept until the person dismisses them: the error line is rewritten by
    // every refresh, long before anyone could read a list of paths in it.
    refusals: [],
    // The installation the banner's last drop went to, and the screen Back on the monitor returns to.
    bannerInstancePath: '',
    returnTo: 'connected',
  };

  const dropIdleTitle = 'Drop files into your local pipeline';
  const dropIdleDetail = 'Photos, documents, messages and supported exports stay on this computer.';

  function drawProcessButton(busy) {
    const button = $('process-sink');
    // Named before it is enabled, so a focus that comes back to it meets its current name.
    writeText(button, busy ? 'Processing…' : 'Process now');
    setDisabled(button, busy);
  }

  function drawDropZone(busy) {
    const zone = $('sink-drop');
    if (busy) {
      zone.classList.add('busy');
      zone.setAttribute('aria-busy', 'true');
    } else {
      zone.classList.remove('busy', 'dragging');
      zone.removeAttribute('aria-busy');
    }
  }

  function drawRefusals() {
    $('sink-refused').hidden = state.refusals.length === 0;
    $('sink-refused-list').replaceChildren(...refusalItems(state.refusals));
  }

  function keepRefusals(messages) {
    if (messages.length === 0) return;
    state.refusals.push(...messages);
    drawRefusals();
  }

  function dismissRefusals() {
    const hadFocus = $('sink-refused').contains(document.activeElement);
    state.refusals = [];
    drawRefusals();
    if (hadFocus) focusDropZone();
  }

  function onMonitor() {
    return document.body.dataset.screen === 'first-import';
  }

  // The monitor's news for screen readers, which hear neither the drop zone's texts nor the pipeline's
  // colours change: files received, how an import ended, and what became of a card.
  function say(sentence) {
    if (onMonitor()) setText('sink-status', sentence);
  }

  function showError(message) {
    setText('sink-error', message);
  }

  // Where the keyboard goes when the control it was on leaves the monitor.
  function focusDropZone() {
    $('sink-drop').focus({ preventScroll: true });
  }

  // Away from the monitor, the banner says what the drop zone would have said, with every refusal still
  // waiting to be read.
  function tellAboutDrop(title) {
    if (onMonitor()) return;
    dropBanner.show({ title, refusals: state.refusals });
  }

  /* ----- Acting on a snapshot ----- */

  // The busy period ends once nothing waits and nothing runs; the next queued work may start a worker again.
  function keepWorkerGoing(sink) {
    const queued = snapshotCount(sink.summary.queued) !== 0;
    if (!queued && snapshotCount(sink.summary.running) === 0) state.startRequested = false;
    if (queued && !sink.workerRunning && !state.startRequested) startWorker();
  }

  function readySentence(count) {
    return count === 1 ? '1 file is ready in your archive' : `${count} files are ready in your archive`;
  }

  // A word from the desktop when an import that the monitor saw running ends: at most one per busy period.
  function followImportForNotice(sink) {
    const { summary, workerError } = sink;
    const ingested = snapshotCount(summary.ingested_files);
    const running = snapshotCount(summary.running) !== 0 || sink.workerRunning;
    const busy = snapshotCount(summary.queued) !== 0 || snapshotCount(summary.running) !== 0;
    if (!state.seenRunning) {
      const before = state.ingestedBefore;
      if (!busy || before === null) state.ingestedBefore = ingested;
      // An import that began and ended between two looks was never seen running, but the archive's count
      // says it happened: a screen reader hears it as the others do. The desktop's word stays for imports
      // seen running.
      if (!busy && !running && before !== null && ingested > before) say(readySentence(ingested - before));
      state.seenRunning = running;
      state.noticeSent = false;
      if (!running) return;
    }
    // A worker that stopped with work left ends the import as surely as an empty queue does.
    const stopped = workerError && !running;
    if (busy && !stopped) return;
    if (!state.noticeSent) {
      state.noticeSent = true;
      const count = Math.max(0, ingested - (state.ingestedBefore ?? ingested));
      const ending = stopped || (!busy && workerError) ? `Import stopped: ${workerError}` : readySentence(count);
      say(ending);
      noticeImportEnded(ending);
    }
    if (!busy) {
      state.seenRunning = false;
      state.ingestedBefore = ingested;
    }
  }

  /* ----- Asking the window shell ----- */

  function drawAnswer(snapshot) {
    $('sink-update-row').hidden = true;
    const sink = readSink(snapshot);
    drawSink(sink);
    setTextIfChanged($('sink-error'),
                     sink.workerError ? `The import worker stopped: ${sink.workerError} Try Process now.` : '');
    keepWorkerGoing(sink);
    followImportForNotice(sink);
  }

  function drawReadFailure(reason) {
    const message = errorText(reason, 'Could not read the import queue.');
    setTextIfChanged($('sink-error'), message);
    // The Sink's own words for an installation too old to import: the way out is one press away.
    $('sink-update-row').hidden = message !== NEEDS_UPDATE_MESSAGE;
  }

  // Every second while the monitor shows. The Sink script can take longer than a second on a busy machine, so
  // each refresh waits for the last one's answer: calls stacked up on the back end's queue would keep growing
  // and hold a worker start or a drop behind them.
  const refresh = makePoll({
    screens: ['first-import'],
    every: 1000,
    ask: () => (connection.instancePath ? call('sink_status', { instancePath: connection.instancePath }) : null),
    answered: drawAnswer,
    failed: drawReadFailure,
  });

  // The desktop's word when an import ends; activated, it brings the monitor forward.
  async function noticeImportEnded(message) {
    const activated = await notifyDesktop(message);
    if (activated && document.body.dataset.screen !== 'first-import' && connection.instancePath) {
      open(connection.instancePath, connection.portalUrl);
    }
  }

  async function startWorker() {
    if (state.startRequested) return;
    state.startRequested = true;
    drawProcessButton(true);
    try {
      await call('process_sink', { instancePath: connection.instancePath });
      setText('sink-error', 'Import worker started. Watching progress…');
    } catch (reason) {
      // A start that failed may be asked for again at the next refresh.
      state.startRequested = false;
      setText('sink-error', errorText(reason, 'Could not start the import.'));
    } finally {
      drawProcessButton(false);
    }
  }

  // The user asks for a worker whatever the last answer said about one running.
  async function processNow() {
    state.startRequested = false;
    await startWorker();
    await refresh.start();
  }

  // The keyboard's way to import: the files chosen come in exactly as dropped ones do.
  async function addFiles() {
    let paths;
    try {
      paths = await call('choose_sink_files');
    } catch (reason) {
      setText('sink-error', errorText(reason, 'Could not add these files.'));
      return;
    }
    if (Array.isArray(paths) && paths.length > 0) await stageDroppedFiles(paths.map(String));
  }

  async function openSink() {
    try {
      await call('open_sink', { instancePath: connection.instancePath });
    } catch (reason) {
      setText('sink-error', errorText(reason, 'Could not open the Sink.'));
    }
  }

  async function stageDroppedFiles(paths) {
    if (paths.length === 0) return;
    if (!connection.instancePath) {
      // Nothing can receive them, which the person would otherwise never learn.
      if (!onMonitor()) {
        dropBanner.show({
          title: 'No files received',
          detail: 'Dropped files go into the Sink of a Hollowmere installation on this computer. Set one up or ' +
                  'open one, then drop them again.',
          monitor: false,
        });
      }
      return;
    }
    state.bannerInstancePath = connection.instancePath;
    tellAboutDrop(`${paths.length} ${pluralWord('file', paths.length)} entering the pipeline…`);
    clearTimeout(state.dropIdleTimer);
    drawDropZone(true);
    drawDropTexts(`${paths.length} ${pluralWord('file', paths.length)} entering the pipeline…`,
                  'Copying locally. Nothing is being uploaded.');
    setText('sink-error', '');
    try {
      const sink = readSink(await call('stage_sink_files', { instancePath: connection.instancePath, paths }));
      drawSink(sink);
      drawDropTexts(`${sink.staged.length} ${pluralWord('file', sink.staged.length)} received`,
                    'Watching them move through classification and indexing…');
      if (sink.refused.length > 0) setText('sink-error', sink.refused.join('\n'));
      keepRefusals(sink.refused);
      tellAboutDrop(`${sink.staged.length} ${pluralWord('file', sink.staged.length)} received`);
      say(`${sink.staged.length} ${pluralWord('file', sink.staged.length)} received`);
      // Fresh files open a fresh request for a worker, whatever was asked for before.
      state.startRequested = false;
      await startWorker();
    } catch (reason) {
      const message = errorText(reason, 'Could not add these files.');
      setText('sink-error', message);
      keepRefusals([message]);
      tellAboutDrop(`0 ${pluralWord('file', 0)} received`);
    } finally {
      drawDropZone(false);
      clearTimeout(state.dropIdleTimer);
      // Drops arrive whichever screen shows, so this pause runs to its end even when the monitor is left.
      state.dropIdleTimer = setTimeout(() => {
        // A later drop that is still copying keeps its own texts.
        if (!$('sink-drop').classList.contains('busy')) drawDropTexts(dropIdleTitle, dropIdleDetail);
      }, 2600);
    }
  }

  // The context cards lead into the portal's own store, so their paths resolve inside the portal's folder.
  async function openPortalPath(portalPath) {
    let url;
    try {
      const base = await connection.ensurePortalUrl();
      if (!base) return;
      url = new URL(portalPath, base).href;
    } catch (reason) {
      showErrorOnActiveScreen(errorText(reason, 'Could not open the portal.'));
      return;
    }
    await connection.openPortal(url);
  }

  /* ----- Opening and leaving the screen ----- */

  async function open(instancePath, portalUrl) {
    const from = document.body.dataset.screen;
    // Coming back from an update started here, Back still leads where it led before.
    if (from !== 'first-import' && from !== 'updating') state.returnTo = from;
    // The monitor shows all the banner would: the drop zone's texts and the refused files.
    dropBanner.hide();
    connection.set({ instancePath, portalUrl });
    state.startRequested = false;
    state.seenRunning = false;
    state.ingestedBefore = null;
    setText('sink-error', '');
    $('sink-update-row').hidden = true;
    setText('sink-status', '');
    show('first-import');
    // Refreshed once and waited for, then every second; an opening overtaken by a later one is that one's.
    await refresh.start();
  }

  function drop(event) {
    const type = event?.type;
    $('sink-drop').classList.toggle('dragging', type === 'enter' || type === 'over');
    if (type === 'drop') stageDroppedFiles(Array.isArray(event.paths) ? event.paths : []);
  }

  /* ----- Hooks for start() and the frame ----- */

  function connect() {
    const zone = $('sink-drop');
    zone.addEventListener('click', openSink);
    zone.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      if (!event.repeat) openSink();
    });
    $('open-sink').addEventListener('click', openSink);
    $('add-sink-files').addEventListener('click', addFiles);
    $('process-sink').addEventListener('click', processNow);
    $('open-portal').addEventListener('click', () => connection.openPortal());
    $('sink-back').addEventListener('click', () => show(state.returnTo));
    $('sink-refused-dismiss').addEventListener('click', dismissRefusals);
    $('sink-update').addEventListener('click', () => updates.start(connection.instancePath, 'first-import'));
    dropBanner.connect({
      openMonitor: () => open(state.bannerInstancePath, connection.portalUrl),
      dismiss: () => {
        dropBanner.hide();
        // Read on the banner, so the monitor need not list them again.
        dismissRefusals();
      },
    });
    for (const button of document.querySelectorAll('#first-import [data-portal-path]')) {
      button.addEventListener('click', () => openPortalPath(button.dataset.portalPath));
    }
  }

  return { screens: ['first-import'], state, connect, open, drop, say, showError, focusDropZone };
})();
