// A stand-in for the system's default handler, for the portal window tests: a desktop entry that GIO finds
// through XDG_DATA_HOME and mimeapps.list in XDG_CONFIG_HOME, whose program appends each address it is asked
// to open to a file; it is also the program for files of no particular type (application/octet-stream), so
// opening a downloaded file is recorded too. The real GIO lookup and launch run; only the program at the end
// is ours.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const handledTypes = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'inode/directory',
    'application/octet-stream'];

// Answers {env, root, configHome, downloads, opened(), launched()}: `env` is what startDesktop needs (kept
// across relaunches, so the settings folder survives them), `opened()` the addresses handed out so far.
// A second stand-in, "Hollow Test Opener", is the handler of the made-up scheme x-hollowtest:; `launched()`
// lists the addresses it was started with. `running()` tells whether either stand-in is still running, so a
// test that saw a later address recorded can wait until every earlier start has written its own.
export function makeUserFolders() {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-portal-'));
    const configHome = path.join(root, 'config');
    const dataHome = path.join(root, 'data');
    const downloads = path.join(root, 'Downloads');
    const record = path.join(root, 'opened.txt');
    for (const folder of [configHome, path.join(dataHome, 'applications'), downloads])
        fs.mkdirSync(folder, { recursive: true });

    const program = path.join(root, 'record-open');
    fs.writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(dataHome, 'applications', 'recorder.desktop'), [
        '[Desktop Entry]', 'Type=Application', 'Name=Recorder', `Exec=${program} %u`, 'NoDisplay=true',
        `MimeType=${handledTypes.join(';')};`, '',
    ].join('\n'));
    const launchRecord = path.join(root, 'launched.txt');
    const opener = path.join(root, 'record-launch');
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${launchRecord}'\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(dataHome, 'applications', 'hollowtest-opener.desktop'), [
        '[Desktop Entry]', 'Type=Application', 'Name=Hollow Test Opener', `Exec=${opener} %u`, 'NoDisplay=true',
        'MimeType=x-scheme-handler/x-hollowtest;', '',
    ].join('\n'));
    fs.writeFileSync(path.join(configHome, 'mimeapps.list'),
        ['[Default Applications]', ...handledTypes.map((type) => `${type}=recorder.desktop`),
            'x-scheme-handler/x-hollowtest=hollowtest-opener.desktop', ''].join('\n'));
    fs.writeFileSync(path.join(configHome, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

    return {
        root,
        configHome,
        downloads,
        env: { XDG_CONFIG_HOME: configHome, XDG_DATA_HOME: dataHome },
        opened: () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []),
        launched: () => (fs.existsSync(launchRecord) ? fs.readFileSync(launchRecord, 'utf8').split('\n').filter(Boolean) : []),
        running: () => fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).some((entry) => {
            try {
                return fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').some((word) => word === program || word === opener);
            } catch {
                return false;
            }
        }),
        remove: () => fs.rmSync(root, { recursive: true, force: true }),
    };
}
