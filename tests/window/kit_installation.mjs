// Reference-kit installations for the window tests: a ready installation made from tests/kit, whose
// interpreter is the system's python3 behind the venv's name, with the archive database and a site file that
// names the portal; and the kit's test switches.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeKitRepository, testGit } from './harness.mjs';

const sourceDir = process.env.HOLLOWMERE_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');

export function makeKitInstallation(folder, portal) {
    const kit = path.join(sourceDir, 'tests/kit');
    // What the kit's tools leave behind when someone runs them in the source tree is not part of the kit.
    const leftovers = new Set(['.venv', 'build', 'local', 'config']);
    fs.cpSync(kit, folder, {
        recursive: true,
        filter: (source) => !leftovers.has(path.relative(kit, source).split(path.sep)[0]),
    });
    fs.mkdirSync(path.join(folder, '.venv/bin'), { recursive: true });
    fs.symlinkSync(execFileSync('sh', ['-c', 'command -v python3']).toString().trim(), path.join(folder, '.venv/bin/python3'));
    execFileSync(path.join(folder, '.venv/bin/python3'), [path.join(folder, 'scripts/db_seed.py'), '--init'], { stdio: 'ignore' });
    fs.mkdirSync(path.join(folder, 'config/kit'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'config/site.env'), `SITE_URL=${portal}\n`);
}

// The kit reads its switches at each use; a rename makes the change whole for the worker. An installation
// made by setup has no switch folder until the first switch.
export function setSwitch(installation, name, value) {
    const file = path.join(installation, 'config/kit', name);
    if (value === null) {
        fs.rmSync(file, { force: true });
        return;
    }
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(`${file}.new`, value);
    fs.renameSync(`${file}.new`, file);
}

// An installation cloned from the kit's repository (see makeKitRepository) with a real environment, the
// archive database and a local-only site file, whose upstream has gained one commit: a warmer welcome on the
// journey page. Answers {repository, installation, work}.
export function makeUpdatableInstallation(scratch) {
    const repository = makeKitRepository(scratch);
    const installation = path.join(scratch, 'Hollowmere');
    testGit('clone', '-q', path.join(scratch, 'core.git'), installation);
    // A real environment, as the update asks pip what it holds and installs into it.
    execFileSync('python3', ['-m', 'venv', path.join(installation, '.venv')], { stdio: 'ignore' });
    execFileSync(path.join(installation, '.venv/bin/python3'), [path.join(installation, 'scripts/db_seed.py'), '--init'],
        { stdio: 'ignore' });
    fs.mkdirSync(path.join(installation, 'config'), { recursive: true });
    fs.writeFileSync(path.join(installation, 'config/site.env'), 'LOCAL_MODE=true\n');

    const work = path.join(scratch, 'kit-work');
    const tool = path.join(work, 'bin/hollowmere');
    fs.writeFileSync(tool, fs.readFileSync(tool, 'utf8').replace(
        'Drop files into the Sink to begin your journey.', 'Drop your first files into the Sink and watch them arrive.'));
    testGit('-C', work, 'commit', '-q', '-am', 'A warmer welcome on the journey page');
    testGit('-C', work, 'push', '-q', path.join(scratch, 'core.git'), 'HEAD:main');
    return { repository, installation, work };
}
