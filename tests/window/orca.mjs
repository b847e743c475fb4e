// The desktop's own screen reader in a window test: the real Orca on the test's display and accessibility bus,
// started before the application, with what it says written to a file the test reads.
//
//   import { startOrca } from './orca.mjs';
//   let orca;
//   const desktop = await startDesktop({ openbox: true, env: { NO_AT_BRIDGE: undefined },
//       beforeApplication: async (display) => (orca = await startOrca(display)) });
//   const mark = orca.mark();                            // what is said from here on
//   ...act...
//   await orca.waitForSpeech(/Quit/, { after: mark });   // the first utterance after the mark that matches
//   await orca.stop();                                   // in after(), before desktop.close()
//
// How the speech is heard, on Debian 12's Orca 43.1:
//   - Orca's debug log (--debug-file) has a "SPEECH OUTPUT: '…'" line per utterance, but Orca writes it through a
//     block-buffered file: measured here, the log of a run stopped seconds after the window was spoken, while
//     the utterances after that were missing from it. Logging everything also slows Orca on a loaded machine.
//   - speech-dispatcher with a generic output module whose command appends each message to a file is the path
//     a person's speech takes, but the daemon cancels queued messages whenever Orca interrupts (Orca interrupts
//     on nearly every focus change), so what reaches the file would depend on how fast the command ran; and the
//     daemon starts itself on the first connection and outlives its client by a time-out of its own.
//   - A speech server of our own (orca_speech_recorder.py), which Orca loads from its settings folder as it
//     loads speech-dispatcher's: it receives exactly what Orca would hand a synthesizer, in order, and appends
//     it to a file at once; nothing else runs and nothing is dropped. This is the one used: three runs in a row
//     on a loaded two-core machine heard the same words.
// Orca's debug log is also written when HOLLOWMERE_ORCA_DEBUG names a file, for looking into a failure.
//
// Orca gets a scratch home and XDG folders of its own (a person's settings never count), with settings that
// speak, and neither play sounds, drive a braille display, nor show a window of their own.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makePrivateFolders, waitFor } from './harness.mjs';
import { processTable } from './processes.mjs';

const recorderModule = 'orca_speech_recorder';

// Orca's settings: the speech server above, speech on, everything else that would make a sound or ask the
// person something off. Orca reads them as a person's saved settings; with them present it is not a first start.
function settingsOf() {
    const general = {
        firstStart: false,
        enableSpeech: true,
        speechServerFactory: recorderModule,
        speechFactoryModules: [recorderModule],
        speechServerInfo: null,
        enableSound: false,
        enableBraille: false,
        enableBrailleMonitor: false,
        enableMouseReview: false,
        enableTutorialMessages: false,
        enableKeyEcho: false,
        enableEchoByCharacter: false,
        enableEchoByWord: false,
        presentToolTips: false,
        profile: ['Default', 'default'],
        activeProfile: ['Default', 'default'],
        startingProfile: ['Default', 'default'],
    };
    return { general, profiles: { default: general }, pronunciations: {}, keybindings: {} };
}

// Orca's own processes: those started with its scratch home, as "pid command line" texts.
export function orcaProcesses(home) {
    const found = [];
    for (const pid of processTable().keys()) {
        try {
            if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`))
                found.push(`${pid} ${fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ')}`);
        } catch {}
    }
    return found;
}

// Starts Orca under `desktop` (a desktop from startDesktop, or what its beforeApplication hook is given:
// anything with `root` and `env`) and answers once Orca has said it is on.
export async function startOrca(desktop) {
    const root = path.join(desktop.root, 'orca');
    fs.mkdirSync(root);
    const { folders } = makePrivateFolders(root);
    const prefs = path.join(folders.XDG_DATA_HOME, 'orca');
    fs.mkdirSync(prefs, { recursive: true });
    fs.writeFileSync(path.join(prefs, 'user-settings.conf'), JSON.stringify(settingsOf(), null, 4));
    fs.copyFileSync(path.join(import.meta.dirname, `${recorderModule}.py`), path.join(prefs, `${recorderModule}.py`));
    if (process.env.HOLLOWMERE_ORCA_DEBUG) {
        // Orca writes its debug log block-buffered: its last lines are missing when it is stopped. Orca runs
        // the person's customizations from the settings folder at its start, which here make the log line-buffered.
        fs.writeFileSync(path.join(prefs, 'orca-customizations.py'),
            'from orca import debug\nif debug.debugFile:\n    debug.debugFile.reconfigure(line_buffering=True)\n');
    }
    const record = path.join(root, 'speech.jsonl');
    fs.writeFileSync(record, '');

    const env = { ...desktop.env, ...folders, HOLLOWMERE_ORCA_SPEECH: record };
    for (const name of ['NO_AT_BRIDGE', 'WEBKIT_INSPECTOR_SERVER', 'ASAN_OPTIONS'])
        delete env[name];
    const debugFile = process.env.HOLLOWMERE_ORCA_DEBUG;
    const args = ['--user-prefs', prefs, ...(debugFile ? ['--debug-file', debugFile] : [])];
    const child = spawn('/usr/bin/orca', args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => (errors += chunk));
    const exited = once(child, 'exit');

    // Everything Orca said, in order, read again from the file on each look; a line still being written (the
    // text after the last newline) is left for the next look.
    const said = () => fs.readFileSync(record, 'utf8').split('\n').slice(0, -1).map((line) => JSON.parse(line));
    const utterances = () => said().filter((each) => typeof each.say === 'string');
    const orca = {
        record,
        env,
        said,
        utterances,
        errors: () => errors,
        // A mark: checks after it look only at what Orca says from now on.
        mark: () => utterances().length,
        // The texts Orca said after `after` (a mark), in order.
        textsAfter: (after = 0) => utterances().slice(after).map((each) => each.say),
        // Waits until Orca said something matching `pattern` (a regular expression or an exact text) after the
        // mark, and answers that text.
        async waitForSpeech(pattern, { after = 0, timeoutMs = 60000 } = {}) {
            const matches = (text) => (typeof pattern === 'string' ? text === pattern : pattern.test(text));
            try {
                return await waitFor(`Orca to say ${pattern}`, () => {
                    if (child.exitCode !== null || child.signalCode !== null)
                        throw new Error(`Orca ended:\n${errors}`);
                    return orca.textsAfter(after).find(matches);
                }, { timeoutMs, intervalMs: 100 });
            } catch (error) {
                error.message += `\nOrca said after the mark: ${JSON.stringify(orca.textsAfter(after))}`;
                throw error;
            }
        },
        // Ends Orca as the desktop does when the person turns it off, and makes sure nothing of it is left.
        async stop() {
            if (child.exitCode === null && child.signalCode === null) {
                child.kill('SIGTERM');
                await Promise.race([exited, sleep(10000)]);
            }
            if (child.exitCode === null && child.signalCode === null) {
                child.kill('SIGKILL');
                await exited;
            }
            let left = [];
            await waitFor('every process of Orca to end', () => (left = orcaProcesses(folders.HOME)).length === 0,
                { timeoutMs: 30000, intervalMs: 100 }).catch(() => {});
            for (const line of left) {
                try {
                    process.kill(Number(line.split(' ')[0]), 'SIGKILL');
                } catch {}
            }
            if (left.length > 0)
                throw new Error(`Processes of Orca outlived it:\n${left.join('\n')}`);
        },
    };
    try {
        await orca.waitForSpeech('Screen reader on.', { timeoutMs: 120000 });
        // What Orca says from its start on, the application's first window among it.
        orca.started = orca.mark();
    } catch (error) {
        await orca.stop().catch(() => {});
        throw error;
    }
    return orca;
}
