// Screenshots of a journey's key moments, kept for people to look at after a run:
//   <build>/journeys/<journey>/NN-<moment>.png
// where <journey> is the test file's base name (01_demo) and NN counts the moments in the order they were
// taken. Nothing compares them with anything; the folder is emptied when the journey starts, so what is there
// after a run is that run's.
//
//   const shots = journeyShots(import.meta.url);
//   await shots.take(desktop, 'welcome');                  // the main window, once it has painted
//   await shots.take(desktop, 'demo-home', portalWindow);  // any window, by X id
// Both application windows are titled Hollowmere: once the portal window is open, name the main window by the
// id desktop.mainWindowId() gave before.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Steps, bars and buttons ease into a new state over at most half a second; a picture should show where they
// arrive, not the way there. This wait is for the picture only: nothing is asserted after it. (Animation
// frames are no measure: WebKit may hold them back for a window in the background.)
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
            await desktop.driver.sleep(transitionMs);
            count += 1;
            const file = path.join(folder, `${String(count).padStart(2, '0')}-${moment}.png`);
            // ImageMagick takes its time on a busy machine; a picture that cannot be had is reported, and the
            // journey, which asserts nothing about it, goes on.
            try {
                await run('import', ['-window', String(windowId ?? (await desktop.mainWindowId())), file], {
                    env: desktop.env,
                    timeout: 120000,
                });
            } catch (error) {
                process.stderr.write(`No screenshot ${file}: ${error.message}\n`);
            }
            return file;
        },
    };
}
