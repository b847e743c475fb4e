// The X11 side of a desktop: X clients on its display (xdotool, xwininfo, import), its windows, screenshots
// and real XDND drags from hollowmere-drag-source.
//
// Helpers on the desktop:
//   windowIds(name)              visible X windows whose title matches the regular expression (default
//                                ^Hollowmere$), in stacking order; both application windows are titled
//                                Hollowmere, so take mainWindowId() (the first such window) before opening
//                                the portal window and tell the two apart by id.
//   geometry(id)                 {x, y, width, height} of an X window.
//   xdotool(...args), x(command, ...args)   run xdotool / any X client on the display; answer stdout.
//   screenshot(file, id)         PNG of one window (default: the main window); screenshotScreen(file).
//   dragFiles(paths, {to, via, from})
//                                a real XDND drag: starts hollowmere-drag-source (beside the application, or
//                                $HOLLOWMERE_DRAG_SOURCE) at `from` (default: top right corner), presses on
//                                it, moves in steps with xdotool through `via` (optional) onto `to` ({x, y} in
//                                screen pixels) and releases there; answers the drag source's exit status
//                                (0: the drop was taken, 1: refused) or 'timeout'.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { dragSourceBinary } from './binaries.mjs';
import { waitFor } from './polling.mjs';

const run = promisify(execFile);

// The desktop's X11 helpers; `desktop` is the desktop they become part of.
export function x11Helpers({ desktop, env, processes, screen }) {
    return {
        async x(command, ...args) {
            const { stdout } = await run(command, args.map(String), { env, timeout: 20000 });
            return stdout;
        },
        xdotool(...args) {
            return desktop.x('xdotool', ...args);
        },
        async windowIds(name = '^Hollowmere$') {
            // xdotool's search fails as a whole (BadWindow) when any window closes while it looks, which says
            // nothing of the windows that stay: it looks again. It exits 1 without an error when none matches.
            for (let attempt = 1; ; attempt++) {
                try {
                    const output = await desktop.xdotool('search', '--onlyvisible', '--name', name);
                    return output.split('\n').filter(Boolean).map(Number);
                } catch (error) {
                    if (!/X Error/.test(String(error.stderr ?? '')) || attempt === 20)
                        return [];
                }
            }
        },
        async mainWindowId() {
            return waitFor('the main window', async () => (await desktop.windowIds())[0]);
        },
        async geometry(id) {
            const output = await desktop.x('xwininfo', '-id', id);
            const number = (label) => Number(output.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
            return { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'), height: number('Height') };
        },
        async screenshot(file, id) {
            await desktop.x('import', '-window', id ?? (await desktop.mainWindowId()), file);
            return file;
        },
        async screenshotScreen(file) {
            await desktop.x('import', '-window', 'root', file);
            return file;
        },
        async dragFiles(paths, { to, via, from } = {}) {
            const [width] = screen.split('x').map(Number);
            const start = from ?? { x: width - 90, y: 10 };
            const source = spawn(dragSourceBinary(), ['--at', `${start.x},${start.y}`, ...paths], { env, stdio: 'ignore' });
            processes.push(source);
            const exited = once(source, 'exit').then(([code]) => code);
            // A GTK program's start and a drop's handling can each take many seconds on a loaded machine.
            const id = await waitFor('the drag source window', async () =>
                (await desktop.windowIds('^hollowmere-drag-source$'))[0], { timeoutMs: 60000 });
            const box = await desktop.geometry(id);
            const grab = { x: box.x + Math.floor(box.width / 2), y: box.y + Math.floor(box.height / 2) };
            const steps = [];
            // Small moves first, past GTK's drag threshold, then onto the target in strides.
            for (const offset of [4, 8, 16, 24])
                steps.push('mousemove', grab.x - offset, grab.y + offset, 'sleep', '0.05');
            let position = grab;
            for (const target of [via, to].filter(Boolean)) {
                for (let step = 1; step <= 8; step++) {
                    const x = Math.round(position.x + ((target.x - position.x) * step) / 8);
                    const y = Math.round(position.y + ((target.y - position.y) * step) / 8);
                    steps.push('mousemove', x, y, 'sleep', '0.08');
                }
                position = target;
            }
            steps.push('mousemove', to.x + 1, to.y + 1, 'sleep', '0.2', 'mousemove', to.x, to.y, 'sleep', '0.2');
            await desktop.xdotool('mousemove', grab.x, grab.y, 'sleep', '0.1', 'mousedown', '1', 'sleep', '0.1', ...steps, 'mouseup', '1');
            // Not holding the test process open once the drop is over.
            const timeout = sleep(60000, 'timeout', { ref: false });
            const status = await Promise.race([exited, timeout]);
            if (status === 'timeout')
                source.kill('SIGKILL');
            return status;
        },
    };
}
