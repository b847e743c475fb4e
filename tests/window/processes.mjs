// The process tree as /proc shows it, for window tests that look at the processes the application started
// (WebKit's web processes, and what runs them).
import fs from 'node:fs';
import { desktopBinary } from './harness.mjs';

// Every process now: pid → {pid, ppid, program}, program being the executable's path ('' when it cannot
// be read). A process that ends while the table is read is simply left out.
export function processTable() {
    const table = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry))
            continue;
        try {
            const ppid = Number(fs.readFileSync(`/proc/${entry}/status`, 'utf8').match(/^PPid:\s+(\d+)/m)[1]);
            let program = '';
            try {
                program = fs.readlinkSync(`/proc/${entry}/exe`);
            } catch {}
            table.set(Number(entry), { pid: Number(entry), ppid, program });
        } catch {}
    }
    return table;
}

const programName = (program) => program.split('/').pop();

// The processes between `pid` and its ancestor `top` (both left out), nearest first; null when `top` is
// not an ancestor of `pid`.
export function between(table, pid, top) {
    const chain = [];
    for (let entry = table.get(table.get(pid)?.ppid); entry; entry = table.get(entry.ppid)) {
        if (entry.pid === top)
            return chain;
        chain.push(entry);
    }
    return null;
}

// The pid of this desktop's hollowmere-desktop: the built binary, running with the desktop's own HOME.
export function applicationPid(desktop) {
    const binary = fs.realpathSync(desktopBinary());
    for (const entry of processTable().values()) {
        if (entry.program !== binary)
            continue;
        try {
            const environment = fs.readFileSync(`/proc/${entry.pid}/environ`, 'utf8').split('\0');
            if (environment.includes(`HOME=${desktop.env.HOME}`))
                return entry.pid;
        } catch {}
    }
    return null;
}

// The application's WebKit web processes, each with the names of the programs between it and the
// application (['bwrap', 'bwrap'] under WebKit's sandbox, [] without it).
export function webProcesses(application) {
    const table = processTable();
    const found = [];
    for (const entry of table.values()) {
        if (programName(entry.program) !== 'WebKitWebProcess')
            continue;
        const chain = between(table, entry.pid, application);
        if (chain)
            found.push({ pid: entry.pid, via: chain.map((each) => programName(each.program)) });
    }
    return found;
}

// Whether `file` (an absolute path) exists in the file system as process `pid` sees it.
export function seenBy(pid, file) {
    return fs.existsSync(`/proc/${pid}/root${file}`);
}
