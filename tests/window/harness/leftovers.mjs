// The processes a desktop leaves behind: what close() checks has ended with the application.
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './polling.mjs';

// The processes of one desktop's user, found by the private HOME they all inherit: the application, its web
// processes and the tools its setups run. Left out: the display's own programs, which close() ends with
// the display (the accessibility bus among them, which the session bus starts on demand), and the
// import worker and folder opener, which the application starts to run on their own. Zombies are gone
// already, only not yet collected. Answers "pid command line" texts.
const displayPrograms = new Set(['xvfb-run', 'Xvfb', 'xauth', 'dbus-run-session', 'dbus-daemon', 'openbox', 'WebKitWebDriver',
    'at-spi-bus-launcher', 'at-spi2-registryd', 'mutter', 'hollowmere-notification-service', 'hollowmere-drag-source',
    'hollowmere-launcher-x11', 'hollowmere-launcher-wayland']);
function processesOf(home) {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry))
            continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z'))
                continue;
            if (!fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`))
                continue;
            const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean);
            let program = '';
            try {
                program = path.basename(fs.readlinkSync(`/proc/${entry}/exe`));
            } catch {}
            if (displayPrograms.has(program) || displayPrograms.has(path.basename(command[0] ?? '')))
                continue;
            if (command.some((word) => word.endsWith('/sink.py') || word === 'xdg-open'))
                continue;
            found.push(`${entry} ${command.join(' ')}`);
        } catch {}
    }
    return found;
}

// Nothing of ours may outlive the application: what is still there after a generous wait is answered, so that
// the test fails, and is ended, so that it does not pile up run after run.
export async function endLeftovers(home) {
    let left = [];
    try {
        await waitFor('every process of this desktop to end', () => (left = processesOf(home)).length === 0,
            { timeoutMs: 60000, intervalMs: 250 });
    } catch {
        for (const line of left) {
            try {
                process.kill(Number(line.split(' ')[0]), 'SIGKILL');
            } catch {}
        }
    }
    return left;
}
