// Window-test harness: runs the real hollowmere-desktop on a private X server and drives it through WebDriver.
// This file only gathers the names of the modules in harness/, each of one job:
//   opening.mjs    openDesktop(options): a suite's desktop, started before its tests and closed after them
//   desktop.mjs    startDesktop(options): the steps of a start, and close()
//   display.mjs    private folders and environment; Xvfb (+ openbox) or a headless mutter, with D-Bus
//   webdriver.mjs  the WebDriver session on the application's page, and page helpers
//   x11.mjs, wayland.mjs, launches.mjs   the desktop's helpers on each kind of display, and further launches
//   atspi.mjs      what a screen reader finds and presses (the Python helpers beside this file)
//   fixtures.mjs   kit repositories, stand-in services, setup steps and files to drop
//   loopback.mjs, polling.mjs, warnings.mjs, binaries.mjs, leftovers.mjs   what those share
//
//   import { openDesktop, startDesktop } from '../window/harness.mjs';
//   const desktop = openDesktop({ openbox: true });            // in describe(): the usual opening, or
//   const desktop = await startDesktop({ openbox: true });     // in before()
//   const reply = await desktop.invokeInPage('host_os');         // {ok: 'linux'} or {error, errorType}
//   await desktop.screenshot('/tmp/main.png');                   // the main window only
//   await desktop.close();                                       // in after(); kills everything it started,
//                                                                // and fails when a process of ours outlives it
//
// CTest names the application in HOLLOWMERE_DESKTOP; by hand:
//   HOLLOWMERE_DESKTOP=build/test/hollowmere-desktop node --test tests/window/bridge.test.mjs
//
// What startDesktop() starts, all in one process group that close() ends:
//   xvfb-run -a -s "-screen 0 WxHx24" dbus-run-session -- sh -c '... [openbox &] exec WebKitWebDriver --port=P'
// then a WebDriver session (npm selenium-webdriver) whose browser is $HOLLOWMERE_DESKTOP started with the one
// argument --automation. WebKitWebDriver sets WEBKIT_INSPECTOR_SERVER, so the application allows automation and
// hands the driver its main window's view: `desktop.driver` is a selenium WebDriver on the application's own
// page (executeScript runs in the page's world, where window.__HOLLOWMERE__ lives).
//
// Options of startDesktop({...}):
//   openbox   start the openbox window manager first (iconify, activation, decorations); default false, and
//             then windows sit where the application puts them (0,0) and are never decorated.
//   wayland   run on a headless mutter (a Wayland compositor, no X server) instead of Xvfb: GDK_BACKEND=wayland,
//             keys and pointer through waylandInput(), the compositor's focus through focusedWindows(); the
//             X11 helpers (xdotool, windowIds, geometry, screenshot, dragFiles) do not apply. Default false.
//   screen    'WIDTHxHEIGHT' of the virtual screen; default '1280x800'.
//   env       extra environment for the application (and for every X client the harness starts); a variable
//             given as undefined is removed from the inherited environment.
//   root      an existing folder to keep the private folders in, instead of a fresh temporary one; close()
//             leaves it in place, so a second desktop started with the same root is the same user launching
//             the application again (the test removes the folder).
//   beforeApplication  async (desktop) => …, run once the display (and openbox) is up and before the
//             application starts: what must already run when it starts, a screen reader (orca.mjs).
// Each desktop gets a fresh temporary HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and a private
// XDG_RUNTIME_DIR (mode 0700, so the single-instance socket lives there); `desktop.root` is that folder and
// `desktop.env` the full environment, for running more X clients (xdotool, a second launch) on the same display.
// Each module's header lists the helpers it adds to the returned desktop.
export { accessibleTexts, pressAccessible } from './harness/atspi.mjs';
export { besideDesktop, desktopBinary, dragSourceBinary } from './harness/binaries.mjs';
export { startDesktop } from './harness/desktop.mjs';
export { makePrivateFolders } from './harness/display.mjs';
export {
    coreRepository, kitGatedTools, makeDropFiles, makeKitRepository, setupStepsWhileRunning, startNotificationService,
    startStandIn, testGit,
} from './harness/fixtures.mjs';
export { freePort, serveLoopback } from './harness/loopback.mjs';
export { openDesktop } from './harness/opening.mjs';
export { waitFor } from './harness/polling.mjs';
export { gtkWarnings, knownOutsideWarnings } from './harness/warnings.mjs';
export { pageControls, watchedTexts, watchTexts } from './harness/webdriver.mjs';
