/* ===== Start ===== */

function start() {
  connectLaunchScreens();
  if (!bridge || typeof bridge.invoke !== 'function') {
    $('loading').classList.add('settled');
    setText('loading-title', 'Hollowmere Desktop could not start');
    setText('loading-detail', 'Restart the app and try again.');
    return;
  }
  subscribeToDrops();
  checkSavedInstance();
}

start();
