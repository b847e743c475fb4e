// More copies of the application on a desktop's display: launched again by hand, from an X11 launcher with a
// startup sequence, or from a Wayland launcher with an activation token.
//
// Helpers on the desktop:
//   launchAgain(args, env)       starts another copy with `args` (no WEBKIT_INSPECTOR_SERVER unless `env` sets
//                                it) and answers {status, signal, elapsedMs, stderr} when it ends.
//   launchFromLauncher({args, cover, program, env})
//                                starts another copy with `args` as a desktop's launcher does on X11, through
//                                hollowmere-launcher-x11 (beside the application): with a startup id whose
//                                _TIME is the server's time at the launch, and waiting for the sequence's end.
//                                With cover, the launcher first maps a window over the screen (another
//                                application in front) and launches only on launcher.go(). With program false it
//                                launches nothing and only starts a sequence, whose id the test hands on.
//                                `env`: extra environment for the launch.
//                                Answers {lines, line(prefix), coverId, id(), go(), exited}: `lines` is what the
//                                launcher printed ("launched ID", "exited STATUS", "complete"), line(prefix)
//                                the first line that starts with prefix.
//   launchFromWaylandLauncher({args, program})
//                                (Wayland) starts hollowmere-launcher-wayland, a window over the screen whose
//                                button, clicked, launches another copy with `args` and a token the compositor
//                                made for that click (with program false it only gets the token, which the test
//                                hands on). Answers once the launcher's window is in front, focused:
//                                {lines, line(prefix), stop()} as launchFromLauncher does, and click() (a real
//                                click on its button; answers the token), busyEnded() (mutter's busy cursor for
//                                the launch ended, and not by its own time-out) and activated(name) (mutter
//                                focused the window it calls `name` for an activation).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { besideDesktop, desktopBinary } from './binaries.mjs';
import { waitFor } from './polling.mjs';

// Gathers what a launcher prints into launcher.lines, a line at a time, and its errors into launcher.stderr.
function collectOutput(child, launcher) {
    let pending = '';
    child.stdout.on('data', (chunk) => {
        const lines = (pending + chunk).split('\n');
        pending = lines.pop();
        launcher.lines.push(...lines);
    });
    child.stderr.on('data', (chunk) => (launcher.stderr += chunk));
}

// The desktop's launch helpers; `desktop` is the desktop they become part of.
export function launchHelpers({ desktop, env, display, processes }) {
    return {
        async launchAgain(args = [], extraEnv = {}) {
            const started = Date.now();
            const { WEBKIT_INSPECTOR_SERVER, ...ordinary } = env;
            const child = spawn(desktopBinary(), args, { env: { ...ordinary, ...extraEnv }, stdio: ['ignore', 'ignore', 'pipe'] });
            processes.push(child);
            let stderr = '';
            child.stderr.on('data', (chunk) => (stderr += chunk));
            const [code, signal] = await Promise.race([
                once(child, 'exit'),
                sleep(15000).then(() => [null, 'timeout']),
            ]);
            if (signal === 'timeout')
                child.kill('SIGKILL');
            return { status: code, signal, elapsedMs: Date.now() - started, stderr };
        },
        async launchFromLauncher({ args = [], cover = false, program = true, env: launchEnv = {} } = {}) {
            const { WEBKIT_INSPECTOR_SERVER, ...ordinary } = env;
            const launcherBinary = besideDesktop('hollowmere-launcher-x11');
            const child = spawn(launcherBinary, [...(cover ? ['--cover'] : []), ...(program ? ['--', desktopBinary(), ...args] : [])],
                { env: { ...ordinary, ...launchEnv }, stdio: ['pipe', 'pipe', 'pipe'] });
            processes.push(child);
            const launcher = {
                lines: [],
                stderr: '',
                exited: once(child, 'exit'),
                line: (prefix) => launcher.lines.find((line) => line.startsWith(prefix)),
                go: () => child.stdin.write('launch\n'),
                id: () => waitFor('the launch', () => launcher.line('launched '), { timeoutMs: 30000 })
                    .then((line) => line.slice('launched '.length)),
            };
            collectOutput(child, launcher);
            if (cover) {
                const covering = await waitFor('the launcher\'s window', () => launcher.line('covering '), { timeoutMs: 30000 });
                launcher.coverId = Number(covering.split(' ')[1]);
            }
            return launcher;
        },
        async launchFromWaylandLauncher({ args = [], program = true } = {}) {
            const { WEBKIT_INSPECTOR_SERVER, ...ordinary } = env;
            const launcherBinary = besideDesktop('hollowmere-launcher-wayland');
            // What mutter says from here on is about this launcher's window and its launch.
            const before = display.errors().length;
            const since = () => display.errors().slice(before).split('\n');
            const child = spawn(launcherBinary, program ? ['--', desktopBinary(), ...args] : [], { env: ordinary, stdio: ['pipe', 'pipe', 'pipe'] });
            processes.push(child);
            const launcher = {
                lines: [],
                stderr: '',
                token: null,
                line: (prefix) => launcher.lines.find((line) => line.startsWith(prefix)),
                stop: () => child.stdin.end(),
                // Mutter's name for the launcher's window: the first window it takes in after the start.
                name: () => since().join('\n').match(/STARTUP: Applying startup props to (W\d+)/)?.[1],
                inFront: () => launcher.name() !== undefined && desktop.focusedWindows().at(-1) === launcher.name(),
                async click() {
                    await (await desktop.waylandInput()).click(640, 400);
                    const line = await waitFor('the launch', () => launcher.line('launched '), { timeoutMs: 30000 });
                    launcher.token = line.slice('launched '.length);
                    return launcher.token;
                },
                // Mutter shows a busy cursor while a startup sequence runs and the default one once none does.
                // It also ends a sequence itself after 15 s, which it says in its check of each sequence's age;
                // that must not be how it ended, so that throws.
                busyEnded() {
                    const cursors = since().map((line) => line.match(/STARTUP: Setting (busy|default) cursor/)?.[1]).filter(Boolean);
                    if (!cursors.join(' ').includes('busy default'))
                        return false;
                    const ages = since().filter((line) => line.endsWith(` max: ${launcher.token}`))
                        .map((line) => Number(line.match(/Sequence used (\d+) ms vs\. (\d+) max/)?.[1]));
                    if (!ages.every((age) => age < 15000))
                        throw new Error(`mutter ended the sequence itself: ${ages}`);
                    return true;
                },
                // Mutter's word that it focused the window `name` for an activation since the launcher started.
                activated: (name) => since().some((line) => line.includes(`FOCUS: Focusing window ${name} due to activation`)),
            };
            collectOutput(child, launcher);
            await waitFor('the launcher\'s window', () => launcher.line('showing'), { timeoutMs: 60000 })
                .catch((error) => Promise.reject(new Error(`${error.message}\n${launcher.stderr}`)));
            await waitFor('the launcher in front', launcher.inFront, { timeoutMs: 60000 });
            return launcher;
        },
    };
}
