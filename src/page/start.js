/* ===== Start: every screen group is added to the frame and wired here, once ===== */

function start() {
  // Each group owns the screens it names: the frame calls its hooks when one of them is shown or left, and
  // its connect() wires that screen's controls. Wired before anything is asked, so no click finds a control
  // without its action, even on a page that cannot start.
  for (const group of [launch, wizard, updates, importMonitor]) {
    addScreens(group);
    group.connect();
  }
  taskProgress.connect();
  cardOffers.connect();
  connectFieldStates();
  connectEscape();
  if (!bridge || typeof bridge.invoke !== 'function') {
    launch.cannotStart();
    return;
  }
  subscribeToDrops((event) => importMonitor.drop(event));
  cardOffers.watch();
  launch.begin();
}

start();
