// Reference-kit installations for the window tests: a ready installation made from tests/kit, whose
// interpreter is the system's python3 behind the venv's name, with the archive database and a site file that
// names the portal; and the kit's test switches.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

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
