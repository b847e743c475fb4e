// Start-up failures of the real executable, without any display: the event loop cannot start, and the
// process ends with the fatal error that says so.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { desktopBinary } from './harness.mjs';

describe('start-up', () => {
    it('aborts with a fatal error when the window system cannot be reached', () => {
        const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-startup-'));
        try {
            const { DISPLAY, WAYLAND_DISPLAY, ...environment } = process.env;
            const outcome = spawnSync(desktopBinary(), [], {
                env: { ...environment, GDK_BACKEND: 'x11', XDG_RUNTIME_DIR: runtime, ASAN_OPTIONS: 'detect_leaks=0' },
                encoding: 'utf8',
                timeout: 30000,
            });
            assert.equal(outcome.signal, 'SIGABRT', outcome.stderr);
            const lines = outcome.stderr.split('\n').filter((line) => line.startsWith('hollowmere-desktop:'));
            assert.deepEqual(lines, ['hollowmere-desktop: running the application failed: could not open the display.']);
        } finally {
            fs.rmSync(runtime, { recursive: true, force: true });
        }
    });
});
