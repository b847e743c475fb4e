// Runs the real page in headless Chromium with a scripted window-shell bridge, for the page's browser tests.
//
// The page is the one index.html the build joins from src/page (the folder `page` of HOLLOWMERE_BUILD_DIR,
// which CTest sets), served by a small HTTP server on 127.0.0.1, so its relative icon loads and its
// reachability probe is a real cross-origin request. A test file starts one harness (startHarness: one
// browser, one page server, reusable browser pages) and loads the page afresh for every case with its own
// scenario (openPage); a new browser page costs about a second, a reload a few milliseconds.

import { once } from 'node:events';
import { mkdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

function joinedPageDir() {
  const build = process.env.HOLLOWMERE_BUILD_DIR;
  if (!build) throw new Error('Set HOLLOWMERE_BUILD_DIR to the build folder that holds the joined page (CTest does).');
  return path.resolve(build, 'page') + path.sep;
}

export const pageDir = joinedPageDir();

// Screenshots are for looking at, not for the repository.
export const screenshotDir = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Serves the page folder read-only; anything outside it or missing is a 404.
export async function startPageServer() {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(pageDir, name);
    if (!file.startsWith(pageDir)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, {
        'Content-Type': contentTypes[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Targets for the page's reachability probe: a server answering any request with the status named in the
// path (/status/503), one that accepts connections and never answers, and a port where nothing listens.
// Each records what reached it, so a test can tell whether a probe was made and how.
export async function startProbeTargets() {
  const requests = [];
  const answering = http.createServer((request, response) => {
    requests.push({ method: request.method, path: request.url });
    const status = Number(/^\/status\/(\d{3})/.exec(request.url)?.[1] ?? 200);
    response.writeHead(status, { 'Content-Type': 'text/plain' }).end();
  });
  answering.listen(0, '127.0.0.1');
  await once(answering, 'listening');

  const silentSockets = new Set();
  const silent = net.createServer((socket) => {
    silentSockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => silentSockets.delete(socket));
  });
  let silentConnections = 0;
  silent.on('connection', () => silentConnections++);
  silent.listen(0, '127.0.0.1');
  await once(silent, 'listening');

  const closed = net.createServer();
  closed.listen(0, '127.0.0.1');
  await once(closed, 'listening');
  const closedPort = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));

  return {
    requests,
    statusUrl: (status) => `http://127.0.0.1:${answering.address().port}/status/${status}`,
    silentUrl: `http://127.0.0.1:${silent.address().port}/`,
    closedUrl: `http://127.0.0.1:${closedPort}/`,
    silentConnections: () => silentConnections,
    // Resolves once the silent server has taken `count` connections in all; rejects after `timeout` ms.
    waitForSilentConnections: (count, timeout = 5000) => new Promise((resolve, reject) => {
      const check = () => {
        if (silentConnections < count) return;
        clearTimeout(timer);
        silent.off('connection', check);
        resolve();
      };
      const timer = setTimeout(() => {
        silent.off('connection', check);
        reject(new Error(`the silent server took ${silentConnections} connections, not ${count}`));
      }, timeout);
      silent.on('connection', check);
      check();
    }),
    close: async () => {
      for (const socket of silentSockets) socket.destroy();
      answering.closeAllConnections();
      await Promise.all([
        new Promise((resolve) => answering.close(resolve)),
        new Promise((resolve) => silent.close(resolve)),
      ]);
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
}

// The stand-in for the window shell's page API, installed before any page script runs. It behaves as the
// shell's does: invoke() answers a Promise that resolves with the command's result, rejects with the
// command's message as a plain string, or rejects with an Error when the bridge itself fails.
//
// Each load of the page reads its scenario from the query parameter `scenario`. A scenario holds:
//   bridge: false for a page without the bridge
//   answers: a command name mapped to one answer, or to a list used in turn (the last one repeats):
//     { ok: value }        resolve with value
//     { fail: 'message' }  reject with the message string, as a failing command does
//     { broken: 'text' }   reject with an Error, as a failing bridge does
//     { hold: true }       stay pending until the test calls answerHeld()
//   target_url, discover_local_instances, forget_instance, offer_sign_out, open_portal and task_progress
//   answer null, [], null, false, null and null unless told otherwise; any other command without an answer fails like a broken
//   bridge, so an unexpected call shows up as a fallback text.
//   The wizard and the update screen poll task_progress twice a second while a setup or an update runs;
//   those calls are kept apart, in window.__test.progressCalls (a count), so that the list of calls stays the
//   list of the page's requests.
//   The page's first task_progress call is its start-up check, answered with the value startupProgress
//   (default null: no setup ran); a call with { resultShown: true } is counted in
//   window.__test.resultShownCalls and answered null. Neither takes a turn of the scripted answers.
//   The launch screens ask check_installation_update for every local installation they show; those calls are
//   kept apart too, their arguments in window.__test.updateChecks, and answered "up to date" unless told
//   otherwise, so tests of other screens see the requests they are about.
//   The page asks card_offers every second while an installation is active and one of its screens shows
//   (connected, done, first-import); those calls are kept apart as well, their arguments in
//   window.__test.cardCalls, and answered [] (no cards) unless told otherwise.
//   dragDrop: false leaves out the drag-and-drop subscription
//   seams: methods that one screen group of the page offers another, named `group.method` (wizard.open,
//     importMonitor.open, importMonitor.drop), replaced by recorders of their calls, so a test of the caller
//     sees exactly what it passed and nothing of the callee runs. The groups are the page script's top-level
//     constants, so the recorders go in once that script has run.
// Calls, held calls, drag handlers and seam calls are kept in window.__test.
function installScenario() {
  const encoded = new URLSearchParams(location.search).get('scenario');
  if (encoded === null) return;
  const scenario = JSON.parse(encoded);
  const calls = [];
  const held = [];
  const seams = [];
  const turns = {};
  window.__test = { calls, held, seams, dragHandlers: [], callsAtSubscription: null, progressCalls: 0,
                   startupAsked: false, resultShownCalls: 0, updateChecks: [], cardCalls: [] };
  for (const name of scenario.seams ?? []) {
    const recorder = (...args) => seams.push({ name, args });
    const [group, method] = name.split('.');
    // Top-level constants are no properties of window; an indirect eval reads them in the global scope.
    document.addEventListener('DOMContentLoaded', () => ((0, eval)(group)[method] = recorder), { once: true });
  }
  if (scenario.bridge === false) return;
  const answers = scenario.answers ?? {};
  const defaults = {
    target_url: { ok: null },
    discover_local_instances: { ok: [] },
    forget_instance: { ok: null },
    offer_sign_out: { ok: false },
    open_portal: { ok: null },
    task_progress: { ok: null },
    check_installation_update: { ok: { commit: '1a2b3c4', date: '2026-12-01', behind: 0, changes: [], reason: null } },
    card_offers: { ok: [] },
  };
  const bridge = {
    invoke(command, args) {
      if (command === 'check_installation_update') {
        window.__test.updateChecks.push(JSON.parse(JSON.stringify(args ?? null)));
      } else if (command === 'card_offers') {
        window.__test.cardCalls.push(JSON.parse(JSON.stringify(args ?? null)));
      } else if (command !== 'task_progress') {
        calls.push({ command, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      } else if (!window.__test.startupAsked) {
        // The start-up check and the word that a setup's end was shown are answered on their own, so the
        // scripted polls keep their turns.
        window.__test.startupAsked = true;
        return Promise.resolve(scenario.startupProgress ?? null);
      } else if (args?.resultShown) {
        window.__test.resultShownCalls++;
        return Promise.resolve(null);
      } else {
        window.__test.progressCalls++;
      }
      let answer = answers[command] ?? defaults[command];
      if (Array.isArray(answer)) {
        const turn = turns[command] ?? 0;
        turns[command] = turn + 1;
        answer = answer[Math.min(turn, answer.length - 1)];
      }
      if (!answer) return Promise.reject(new Error(`no scripted answer for ${command}`));
      if ('ok' in answer) return Promise.resolve(answer.ok);
      if ('fail' in answer) return Promise.reject(answer.fail);
      if ('broken' in answer) return Promise.reject(new Error(answer.broken));
      return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
    },
  };
  if (scenario.dragDrop !== false) {
    bridge.onDragDrop = (handler) => {
      window.__test.callsAtSubscription ??= calls.length;
      window.__test.dragHandlers.push(handler);
    };
  }
  window.__HOLLOWMERE__ = bridge;
}

async function newPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 820 } });
  const page = await context.newPage();
  await page.addInitScript(installScenario);
  return page;
}

// One browser, one page server, the probe targets (`probe`) and two reusable browser pages (one with a fake
// clock) per test file; close() when the file is done.
export async function startHarness() {
  const browser = await launchBrowser();
  const server = await startPageServer();
  const probe = await startProbeTargets();
  let shared = null;
  let clockPage = null;

  // Loads the page afresh for one case. Options:
  //   the scenario fields above (bridge, answers, dragDrop, seams, startupProgress)
  //   colorScheme: 'light' | 'dark'; width, height: the viewport (default 1180 × 820, the window's first size)
  //   clock: true for a browser page with Playwright's fake clock installed and paused before the page loads
  //     (move it with page.clock.runFor), so timings are checked without waiting for them
  // Answers { page, errors, requests }: uncaught page errors and the paths the page requested.
  async function openPage(options = {}) {
    const { colorScheme = 'light', width = 1180, height = 820, clock = false } = options;
    let page;
    if (clock) {
      // The fake clock stays installed and paused across loads, so one browser page serves every such case.
      if (!clockPage) {
        clockPage = await newPage(browser);
        await clockPage.clock.install({ time: 0 });
        await clockPage.clock.pauseAt(1000);
      }
      page = clockPage;
    } else {
      shared ??= await newPage(browser);
      page = shared;
    }
    page.removeAllListeners('pageerror');
    page.removeAllListeners('request');
    await page.setViewportSize({ width, height });
    await page.emulateMedia({ colorScheme });
    const errors = [];
    const requests = [];
    page.on('pageerror', (error) => errors.push(error));
    page.on('request', (request) => requests.push(new URL(request.url()).pathname));
    const scenario = {
      bridge: options.bridge,
      answers: options.answers,
      dragDrop: options.dragDrop,
      seams: options.seams,
      startupProgress: options.startupProgress,
    };
    await page.goto(`${server.url}?scenario=${encodeURIComponent(JSON.stringify(scenario))}`);
    return { page, errors, requests };
  }

  return {
    browser,
    probe,
    openPage,
    close: async () => {
      await browser.close();
      await server.close();
      await probe.close();
    },
  };
}

export async function bridgeCalls(page) {
  return page.evaluate(() => window.__test.calls);
}

export async function seamCalls(page) {
  return page.evaluate(() => window.__test.seams);
}

// Waits until the page has made `count` bridge calls in all.
export async function waitForCalls(page, count) {
  await page.waitForFunction((n) => window.__test.calls.length >= n, count);
  return bridgeCalls(page);
}

// Answers the oldest held call of a command with { ok }, { fail } or { broken } as above.
export async function answerHeld(page, command, answer) {
  await page.waitForFunction((name) => window.__test.held.some((call) => call.command === name), command);
  await page.evaluate(
    ({ name, reply }) => {
      const index = window.__test.held.findIndex((call) => call.command === name);
      const [call] = window.__test.held.splice(index, 1);
      if ('ok' in reply) call.resolve(reply.ok);
      else if ('fail' in reply) call.reject(reply.fail);
      else call.reject(new Error(reply.broken));
    },
    { name: command, reply: answer },
  );
}

// Delivers a native drag-and-drop event to the page, as the window shell does.
export async function dragDrop(page, event) {
  await page.evaluate((payload) => {
    for (const handler of window.__test.dragHandlers) handler(payload);
  }, event);
}

export async function activeScreen(page) {
  return page.evaluate(() => document.querySelector('main > section.screen.active')?.id ?? null);
}

export async function waitForScreen(page, name, timeout = 5000) {
  await page.locator(`main > section#${name}.screen.active`).waitFor({ state: 'visible', timeout });
}

export async function text(page, selector) {
  return page.locator(selector).innerText();
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true, animations: 'disabled' });
  return file;
}

// WCAG contrast of every visible text against the colour painted behind it, run in the page itself:
// page.evaluate(lowContrastTexts) answers one finding per text below 4.5:1.
export function lowContrastTexts() {
  // Computed colours read rgb(0-255 …) or, for mixed colours, color(srgb 0-1 …).
  const parse = (value) => {
    const numbers = value.match(/[\d.]+/g).map(Number);
    if (!value.startsWith('color(srgb')) return numbers;
    return [...numbers.slice(0, 3).map((n) => n * 255), ...numbers.slice(3)];
  };
  const channel = (c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const blend = (top, bottom) => {
    const alpha = top[3] ?? 1;
    return [0, 1, 2].map((i) => top[i] * alpha + bottom[i] * (1 - alpha));
  };
  const background = (element) => {
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const colour = parse(getComputedStyle(node).backgroundColor);
      if ((colour[3] ?? 1) > 0) layers.push(colour);
      if ((colour[3] ?? 1) === 1) break;
    }
    return layers.reduceRight((under, layer) => blend(layer, under), [255, 255, 255]);
  };
  const findings = [];
  for (const element of document.querySelectorAll('main *')) {
    const ownText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
    if (!ownText || !element.checkVisibility({ opacityProperty: true })) continue;
    const style = getComputedStyle(element);
    // Disabled buttons are exempt from contrast rules and fade on purpose.
    if (element.closest('button:disabled')) continue;
    const behind = background(element);
    const front = blend(parse(style.color), behind);
    const [lighter, darker] = [luminance(front), luminance(behind)].sort((a, b) => b - a);
    const ratio = (lighter + 0.05) / (darker + 0.05);
    if (ratio < 4.5) findings.push(`${element.textContent.trim().slice(0, 40)}: ${ratio.toFixed(2)}`);
  }
  return findings;
}
