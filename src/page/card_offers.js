/* ===== Card imports: camera cards, phones and drives on the import monitor =====
   The back end notices volumes and counts what is new on them for the active installation; this asks for the
   cards every second while a screen of that installation shows (`connected`, `done` and the monitor), so
   that a card inserted while the person looks at the installation but not at the monitor still brings one
   desktop notification. Any other screen stops the asking; showing one of those three again resumes it.
   The cards are drawn on screen `first-import`, each with its own buttons; the monitor owns that screen, so
   what changes about a card is said once through the monitor's own methods. */

const cardOffers = (() => {
  const state = {
    cards: [],
    // Per card (by its folder): the sentence last said, and whether its offer or its request was acted on.
    said: new Map(),
    notified: new Set(),
    opened: new Set(),
    // Why a card's last button press failed, kept on the card until its next press: the monitor's own error
    // line is rewritten by every refresh of the Sink.
    errors: new Map(),
  };

  function offerSentence(card) {
    return `${card.volumeName}: ${card.files} photos and videos, ${card.newFiles} new`;
  }

  // What the card says, in its state's words.
  function sentence(card) {
    switch (card.state) {
    case 'counting':
      return `${card.volumeName}: looking for photos and videos…`;
    case 'offered':
    case 'importing':
      return offerSentence(card);
    case 'copied':
      return `All ${card.newFiles} are copied. You can remove ${card.volumeName}.`;
    case 'incomplete':
      return `${card.copied} of ${card.newFiles} are copied. ` +
             `${card.failures.length} could not be copied from ${card.volumeName}:`;
    case 'removed':
      return `${card.volumeName} was removed before the import finished: ${card.copied} of ${card.newFiles} ` +
             'copied. Connect it again to continue.';
    default:
      return card.error || `Could not look through ${card.volumeName}.`;
    }
  }

  function megabytes(bytes) {
    const amount = (Number(bytes) || 0) / 1e6;
    return amount < 10 ? amount.toFixed(1) : String(Math.round(amount));
  }

  function progressLine(card) {
    const p = card.progress;
    return `${p.filesDone} of ${p.filesTotal} ${pluralWord('file', p.filesTotal)} · ` +
           `${megabytes(p.bytesDone)} of ${megabytes(p.bytesTotal)} MB · ${formatEta(p.secondsLeft)}`;
  }

  // The buttons of a card's state, each [label, action].
  function buttonsOf(card) {
    switch (card.state) {
    case 'offered':
      return card.newFiles > 0 ? [[`Import ${card.newFiles} new`, 'import'], ['Not now', 'dismiss']]
        : [['Not now', 'dismiss']];
    case 'importing':
      return [['Cancel', 'cancel']];
    case 'copied':
      return card.ejectable ? [['Eject', 'eject']] : [['Not now', 'dismiss']];
    case 'incomplete':
      return card.ejectable ? [['Eject', 'eject'], ['Not now', 'dismiss']] : [['Not now', 'dismiss']];
    case 'counting':
      return [];
    default:
      return [['Not now', 'dismiss']];
    }
  }

  function readCard(card) {
    const c = card && typeof card === 'object' ? card : {};
    const p = c.progress && typeof c.progress === 'object' ? c.progress : {};
    return {
      volumePath: String(c.volumePath ?? ''),
      volumeName: String(c.volumeName ?? ''),
      state: String(c.state ?? ''),
      requested: c.requested === true,
      // A folder picked on the computer's own disk is no drive of its own, and has nothing to eject.
      ejectable: c.ejectable === true,
      files: snapshotCount(c.files),
      newFiles: snapshotCount(c.newFiles),
      copied: snapshotCount(c.copied),
      failures: (Array.isArray(c.failures) ? c.failures : []).filter((f) => f && typeof f === 'object'),
      // What the scan could not look into: listed like the failures, so that nothing is passed over unsaid.
      skipped: (Array.isArray(c.skipped) ? c.skipped : []).filter((f) => f && typeof f === 'object'),
      error: typeof c.error === 'string' ? c.error : '',
      progress: {
        filesDone: snapshotCount(p.filesDone),
        filesTotal: snapshotCount(p.filesTotal),
        bytesDone: snapshotCount(p.bytesDone),
        bytesTotal: snapshotCount(p.bytesTotal),
        secondsLeft: typeof p.secondsLeft === 'number' ? p.secondsLeft : null,
      },
    };
  }

  /* ----- Drawing ----- */

  function cardElement(card) {
    const list = $('card-offers');
    let item = [...list.children].find((child) => child.dataset.volume === card.volumePath);
    if (item) return item;
    item = document.createElement('li');
    item.className = 'card-offer';
    item.dataset.volume = card.volumePath;
    const id = `card-offer-${list.children.length}-${Date.now()}`;
    item.innerHTML = '<p class="card-offer-text"></p><p class="card-offer-progress" hidden></p>' +
                     '<div class="card-offer-bar" hidden><span></span></div>' +
                     '<ul class="card-offer-failures" role="list" hidden></ul>' +
                     '<p class="error card-offer-error" role="alert"></p><div class="actions"></div>';
    item.querySelector('.card-offer-text').id = id;
    list.append(item);
    return item;
  }

  function drawButtons(item, card) {
    const actions = item.querySelector('.actions');
    const wanted = buttonsOf(card);
    const current = [...actions.children].map((button) => [button.textContent, button.dataset.action]);
    if (JSON.stringify(current) === JSON.stringify(wanted)) return;
    const hadFocus = actions.contains(document.activeElement);
    const buttons = wanted.map(([label, action], index) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = label;
      button.dataset.action = action;
      if (index > 0 || action === 'cancel') button.className = 'secondary';
      // The card's sentence tells which card the button acts on.
      button.setAttribute('aria-describedby', item.querySelector('.card-offer-text').id);
      button.addEventListener('click', () => act(action, card.volumePath));
      return button;
    });
    actions.replaceChildren(...buttons);
    if (!hadFocus) return;
    if (buttons[0]) buttons[0].focus({ preventScroll: true });
    else importMonitor.focusDropZone();
  }

  function drawCard(card) {
    const item = cardElement(card);
    item.dataset.state = card.state;
    setTextIfChanged(item.querySelector('.card-offer-text'), sentence(card));
    const importing = card.state === 'importing';
    const progress = item.querySelector('.card-offer-progress');
    progress.hidden = !importing;
    if (importing) setTextIfChanged(progress, progressLine(card));
    const bar = item.querySelector('.card-offer-bar');
    bar.hidden = !importing;
    const total = card.progress.bytesTotal;
    bar.firstChild.style.width = `${total ? Math.min(100, (card.progress.bytesDone * 100) / total) : 0}%`;
    const failures = item.querySelector('.card-offer-failures');
    const listed = [...card.failures, ...card.skipped];
    failures.hidden = listed.length === 0;
    const lines = listed.map((f) => `${f.name}: ${f.reason}`);
    if ([...failures.children].map((li) => li.textContent).join('\n') !== lines.join('\n')) {
      failures.replaceChildren(...lines.map((line) => {
        const li = document.createElement('li');
        li.textContent = line;
        return li;
      }));
    }
    setTextIfChanged(item.querySelector('.card-offer-error'), state.errors.get(card.volumePath) ?? '');
    drawButtons(item, card);
  }

  function draw() {
    const list = $('card-offers');
    const shown = new Set(state.cards.map((card) => card.volumePath));
    for (const item of [...list.children]) {
      if (shown.has(item.dataset.volume)) continue;
      if (item.contains(document.activeElement)) importMonitor.focusDropZone();
      item.remove();
    }
    for (const card of state.cards) drawCard(card);
    list.hidden = state.cards.length === 0;
  }

  /* ----- Telling about changes ----- */

  function onMonitor() {
    return document.body.dataset.screen === 'first-import';
  }

  // A change of state is said once, on the monitor, where the card is; a card first seen on another screen is
  // said when the monitor shows it. Progress is not said, as it changes every second.
  function tell(card) {
    const said = sentence(card);
    if (!onMonitor() || card.state === 'counting' || card.state === 'importing') return;
    if (state.said.get(card.volumePath) === said) return;
    state.said.set(card.volumePath, said);
    importMonitor.say(said);
  }

  function focusCard(volumePath) {
    const item = [...$('card-offers').children].find((child) => child.dataset.volume === volumePath);
    item?.querySelector('button')?.focus({ preventScroll: true });
  }

  async function openOn(volumePath) {
    if (!onMonitor()) await importMonitor.open(connection.instancePath, connection.portalUrl);
    draw();
    focusCard(volumePath);
  }

  // One notification per offer: the shell shows it only while the main window does not have the focus, and
  // answers true when the person clicked it.
  async function notify(card) {
    const key = `${card.volumePath}\n${card.files}\n${card.newFiles}`;
    if (card.state !== 'offered' || state.notified.has(key)) return;
    state.notified.add(key);
    // Without a notification service the monitor still shows the card.
    if ((await notifyDesktop(offerSentence(card))) && connection.instancePath) await openOn(card.volumePath);
  }

  // A card the person asked for (a launch with its folder, a drive they picked) opens the monitor on it.
  async function openRequested(card) {
    if (!card.requested || state.opened.has(card.volumePath)) return;
    state.opened.add(card.volumePath);
    await openOn(card.volumePath);
  }

  /* ----- Asking the back end ----- */

  function answered(answer) {
    state.cards = (Array.isArray(answer) ? answer : []).map(readCard);
    const present = new Set(state.cards.map((card) => card.volumePath));
    // A card that went away may come again: it is then offered, said, notified and asked for afresh.
    for (const volume of [...state.opened]) if (!present.has(volume)) state.opened.delete(volume);
    for (const volume of [...state.said.keys()]) if (!present.has(volume)) state.said.delete(volume);
    for (const key of [...state.notified]) if (!present.has(key.split('\n')[0])) state.notified.delete(key);
    draw();
    for (const card of state.cards) {
      tell(card);
      notify(card);
      openRequested(card);
    }
  }

  // Nothing is asked while no installation is active. A failure is the Sink's to tell: the monitor's own
  // refresh says what is wrong with the installation.
  const refresh = makePoll({
    screens: ['connected', 'done', 'first-import'],
    every: 1000,
    ask: () => (connection.instancePath ? call('card_offers', { instancePath: connection.instancePath }) : null),
    answered,
    resumes: true,
  });

  async function act(action, volumePath) {
    const commands = {
      import: ['import_card', { instancePath: connection.instancePath, volumePath }, 'Could not start the import.'],
      dismiss: ['dismiss_card', { volumePath }, 'Could not put the card away.'],
      cancel: ['cancel_card_import', { volumePath }, 'Could not cancel the import.'],
      eject: ['eject_card', { volumePath }, 'Could not eject the drive.'],
    };
    const [command, args, fallback] = commands[action];
    state.errors.delete(volumePath);
    try {
      await call(command, args);
    } catch (reason) {
      state.errors.set(volumePath, errorText(reason, fallback));
    }
    await refresh.start();
  }

  async function importFromDrive() {
    let folder;
    try {
      folder = await call('choose_import_drive');
    } catch (reason) {
      importMonitor.showError(errorText(reason, 'Could not choose a drive.'));
      return;
    }
    if (typeof folder === 'string' && folder) await refresh.start();
  }

  function connect() {
    $('import-drive').addEventListener('click', importFromDrive);
  }

  // From the page's start; it asks while a screen of the active installation shows.
  function watch() {
    refresh.start();
  }

  return { state, connect, watch, draw };
})();
