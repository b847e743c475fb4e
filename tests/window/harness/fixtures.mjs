// What several window tests need around a desktop: a kit repository to run a real setup from, stand-in D-Bus
// services (the desktop's notification service among them), the setup's steps and files to drop.
//
//   const setup = makeKitRepository(folder);          // the kit as the core project's clone address
//   const desktop = await startDesktop({ env: setup.env });
//   const service = await startNotificationService(desktop);   // service.shown: what it was asked to show
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { besideDesktop } from './binaries.mjs';
import { waitFor } from './polling.mjs';

const sourceDir = process.env.HOLLOWMERE_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../../..');

// The address the application clones the core project from is fixed when it is built; the build's cache
// says which one.
export function coreRepository() {
    const cache = path.join(process.env.HOLLOWMERE_BUILD_DIR ?? '', 'CMakeCache.txt');
    const line = fs.existsSync(cache)
        ? fs.readFileSync(cache, 'utf8').split('\n').find((entry) => entry.startsWith('HOLLOWMERE_CORE_REPOSITORY:'))
        : undefined;
    return line ? line.slice(line.indexOf('=') + 1) : 'https://github.com/hollowmere/hollowmere-core.git';
}

// git for a test's own preparations, untouched by the developer's settings (signing, hooks, branch names).
export function testGit(...args) {
    execFileSync('git', ['-c', 'user.name=Hollowmere Tests', '-c', 'user.email=tests@example.invalid',
        '-c', 'commit.gpgsign=false', '-c', 'init.defaultBranch=main', ...args], {
        env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' },
        stdio: ['ignore', 'ignore', 'pipe'],
    });
}

// The reference kit (tests/kit) committed into a bare repository in `folder`, and a git config that sends
// the core project's address there with url.<base>.insteadOf, so the application's own clone address needs
// no change. Answers {config, env}: `env` is what a desktop needs to run a setup from it offline and from
// nothing saved (pip reaches for nothing: the kit's requirements are comments only).
export function makeKitRepository(folder) {
    const kit = path.join(sourceDir, 'tests/kit');
    const work = path.join(folder, 'kit-work');
    // What the kit's tools leave behind when someone runs them in the source tree is not part of the kit.
    const leftovers = new Set(['.venv', 'build', 'local', 'config']);
    fs.cpSync(kit, work, {
        recursive: true,
        filter: (source) => !leftovers.has(path.relative(kit, source).split(path.sep)[0]),
    });
    testGit('init', '-q', work);
    testGit('-C', work, 'add', '-A');
    testGit('-C', work, 'commit', '-q', '-m', 'Reference installation kit');
    const bare = path.join(folder, 'core.git');
    testGit('clone', '-q', '--bare', work, bare);
    const config = path.join(folder, 'gitconfig');
    fs.writeFileSync(config, `[url "${bare}"]\n\tinsteadOf = ${coreRepository()}\n`);
    return {
        config,
        env: {
            GIT_CONFIG_GLOBAL: config,
            GIT_CONFIG_NOSYSTEM: '1',
            HOLLOWMERE_SITE_URL: undefined,
            HOLLOWMERE_HOME: undefined,
            PIP_NO_INDEX: '1',
            PIP_DISABLE_PIP_VERSION_CHECK: '1',
        },
    };
}

// A stand-in D-Bus service built beside the application (tests/window/stand_ins/), on the session bus of `env`.
// It prints "ready" once it owns its name, then one JSON line for each call it takes, which `calls` collects;
// `write(line)` tells it what to do, `stop()` ends it, `exited` settles when it has.
export async function startStandIn(name, env) {
    const binary = besideDesktop(name);
    const child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    const standIn = {
        calls: [],
        ready: false,
        write: (line) => child.stdin.write(`${line}\n`),
        stop: () => child.stdin.end(),
        exited: once(child, 'exit'),
    };
    let output = '';
    child.stdout.on('data', (chunk) => {
        output += chunk;
        const lines = output.split('\n');
        output = lines.pop();
        for (const line of lines) {
            if (line === 'ready')
                standIn.ready = true;
            else
                standIn.calls.push(JSON.parse(line));
        }
    });
    await waitFor(name, () => standIn.ready);
    return standIn;
}

// A stand-in for the desktop's notification service on the desktop's own session bus. `shown` collects every
// notification it was asked to show, as the service prints it; `activate(id)` and `dismiss(id)` act as the
// user would, `activate(id, token)` as a service that hands the click's activation token on; `stop()` ends it.
export async function startNotificationService(desktop) {
    const service = await startStandIn('hollowmere-notification-service', desktop.env);
    return {
        shown: service.calls,
        activate: (id, token) => service.write(token ? `activate ${id} ${token}` : `activate ${id}`),
        dismiss: (id) => service.write(`dismiss ${id}`),
        stop: service.stop,
    };
}

// The steps a setup shows, in order, each as "state name", with the step at `running` running: those before
// it done, those after it waiting.
const setupStepNames = ['Downloading Hollowmere', 'Creating the Python environment', 'Installing Python packages',
    'Preparing private folders', 'Creating the database', 'Writing the site configuration',
    'Building your portal pages', 'Installing recommended apps', 'Starting the background jobs'];
export const setupStepsWhileRunning = (running) => setupStepNames.map((name, index) =>
    `${index < running ? 'done' : index === running ? 'running' : 'waiting'} ${name}`);

// The kit's setup tools that wait at its step gate (its step-gate switch), in the order the setup runs them; a
// tool goes on once a file of its name is in the gate folder.
export const kitGatedTools = ['private-structure', 'db-seed', 'build', 'modules', 'launch-agents'];


// Three files to drop on the import monitor, one of them empty, in `folder`: {photo, empty, notes}.
export function makeDropFiles(folder) {
    fs.mkdirSync(folder, { recursive: true });
    const files = {
        photo: path.join(folder, 'IMG_0001.jpg'),
        empty: path.join(folder, 'empty.txt'),
        notes: path.join(folder, 'trip notes.pdf'),
    };
    fs.writeFileSync(files.photo, 'not really a jpeg, but bytes all the same\n');
    fs.writeFileSync(files.empty, '');
    fs.writeFileSync(files.notes, '%PDF-1.4 notes from the trip\n');
    return files;
}
