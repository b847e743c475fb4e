// Screenshots of a journey's key moments, kept for people to look at after a run:
//   <build>/journeys/<journey>/NN-<moment>.png
// where <journey> is the test file's base name (01_demo) and NN counts the moments in the order they were
// taken. Nothing compares them with anything; the folder is emptied when the journey starts, so what is there
// after a run is that run's.
//
//   const shots = journeyShots(import.meta.url);
//   await shots.take(desktop, 'welcome');                  // the main window, once it has painted
//   await shots.take(desktop, 'demo-home', portalWindow);  // any other window, by X id
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Steps, bars and buttons ease into a new state over at most half a second; a picture should show where they
// arrive, not the way there. This is about the picture only: nothing is asserted after it.
const transitionMs = 600;

export function journeyShots(moduleUrl) {
    const journey = path.basename(fileURLToPath(moduleUrl)).replace(/\.test\.mjs$/, '');
    const base = process.env.HOLLOWMERE_BUILD_DIR ?? path.join(os.tmpdir(), 'hollowmere-build');
    const folder = path.join(base, 'journeys', journey);
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    let count = 0;
    return {
        folder,
        async take(desktop, moment, windowId) {
            // Two animation frames: whatever the last step changed has been laid out and painted.
            if (windowId === undefined)
                await desktop.driver.executeAsyncScript(
                    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
            await desktop.driver.sleep(transitionMs);
            count += 1;
            const file = path.join(folder, `${String(count).padStart(2, '0')}-${moment}.png`);
            return desktop.screenshot(file, windowId);
        },
    };
}
