// The Wayland side of a desktop on a headless mutter: a keyboard and pointer through mutter's remote desktop
// service (wayland_input.py), real drags from another Wayland client, and mutter's own word on focus.
//
// Helpers on the desktop:
//   dragFilesOnWayland(paths, {over})
//                                (Wayland) a real drag from another Wayland client: tiles the main window to the
//                                left half and hollowmere-drag-source to the right with mutter's keys, presses
//                                on the drag source, moves onto the main window until over() answers truthy,
//                                and releases there; answers the drag source's exit status.
//   waylandInput()               (Wayland) a keyboard and pointer through mutter's remote desktop service:
//                                {click(x, y), moveTo(x, y), pressButton(), releaseButton(), keys(...keysyms),
//                                type(...chords), press(keysym), release(keysym), move(dx, dy)} (the left button),
//                                each answering once the compositor took it. One session, started with the
//                                desktop before the application: the seat has its keyboard and pointer from the
//                                start, as a real desktop's does (GTK names no focused surface in the tokens it
//                                asks for on a seat without a keyboard, and mutter lets such a token activate
//                                nothing).
//   minimiseFocused(name)        (Wayland) minimises the focused window, which mutter calls `name` (W0 for the
//                                main window), with mutter's own key for it (Super+H), as a person would;
//                                answers once mutter says it did.
//   focusedWindows()             (Wayland) the windows mutter has focused, in order, as it names them (W0, W1,
//                                …), from its focus log on standard error (MUTTER_DEBUG, focus,startup unless
//                                HOLLOWMERE_MUTTER_DEBUG names other topics).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { dragSourceBinary } from './binaries.mjs';
import { waitFor } from './polling.mjs';

// Keyboard and pointer through mutter's remote desktop service (waylandInput() below).
async function startWaylandInput({ env, processes }) {
    const helper = spawn('/usr/bin/python3', [path.join(import.meta.dirname, '..', 'wayland_input.py')], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    processes.push(helper);
    let output = '';
    let errors = '';
    helper.stdout.on('data', (chunk) => (output += chunk));
    helper.stderr.on('data', (chunk) => (errors += chunk));
    await waitFor('the remote desktop session', () => output.startsWith('ready\n'), { timeoutMs: 30000 })
        .catch((error) => Promise.reject(new Error(`${error.message}\n${errors}`)));
    let sent = 0;
    // Each command waits for the helper's "ok", so the compositor has taken it before the next.
    const send = async (line) => {
        const wanted = ++sent;
        helper.stdin.write(`${line}\n`);
        await waitFor(`the input "${line}"`, () => (output.match(/^ok$/gm) ?? []).length >= wanted, { timeoutMs: 30000 });
    };
    const input = {
        move: (dx, dy) => send(`move ${dx} ${dy}`),
        press: (keysym) => send(`key ${keysym} pressed`),
        release: (keysym) => send(`key ${keysym} released`),
        // Parks the pointer at 0,0 (mutter clamps it to the screen), then moves it to x, y.
        async moveTo(x, y) {
            await input.move(-100000, -100000);
            await input.move(x, y);
        },
        pressButton: () => send('button 272 pressed'),
        releaseButton: () => send('button 272 released'),
        async click(x, y) {
            await input.moveTo(x, y);
            await input.pressButton();
            await input.releaseButton();
        },
        // Presses the keys in order and releases them in reverse: a chord (Ctrl+F), or one key.
        async keys(...keysyms) {
            for (const keysym of keysyms)
                await input.press(keysym);
            for (const keysym of keysyms.reverse())
                await input.release(keysym);
        },
        // Presses and releases each of the chords back to back, without waiting in between, as fast
        // typing does: each chord is a list of keysyms.
        type: (...chords) => send(`keys ${chords.map((chord) =>
            [...chord.map((key) => `${key}+`), ...[...chord].reverse().map((key) => `${key}-`)].join(' ')).join(' ')}`),
    };
    return input;
}

// The desktop's Wayland helpers; `desktop` is the desktop they become part of.
export function waylandHelpers({ desktop, env, display, processes, screen }) {
    let inputSession = null;
    return {
        waylandInput() {
            // One remote desktop session for the desktop's life, started before the application (startDesktop
            // does): its keyboard and pointer are the seat's, as a real desktop's are before anything runs.
            inputSession ??= startWaylandInput({ env, processes });
            return inputSession;
        },
        async dragFilesOnWayland(paths, { over }) {
            const input = await desktop.waylandInput();
            const [width, height] = screen.split('x').map(Number);
            const half = Math.floor(width / 2);
            // Windows cannot be placed from outside on Wayland: the compositor's own keys tile the main window
            // (focused) to the left half of the screen and the drag source, focused once it shows, to the right.
            await input.keys(0xffeb, 0xff51);
            await waitFor('the main window on the left half', () =>
                desktop.driver.executeScript(`return window.innerWidth <= ${half}`), { timeoutMs: 30000 });
            const before = display.errors().length;
            const source = spawn(dragSourceBinary(), paths, { env, stdio: ['ignore', 'pipe', 'pipe'] });
            processes.push(source);
            const exited = once(source, 'exit').then(([code]) => code);
            let output = '';
            let errors = '';
            source.stdout.on('data', (chunk) => (output += chunk));
            source.stderr.on('data', (chunk) => (errors += chunk));
            const name = await waitFor('the drag source window', () =>
                display.errors().slice(before).match(/STARTUP: Applying startup props to (W\d+)/)?.[1], { timeoutMs: 60000 });
            await waitFor('the drag source in front', () => desktop.focusedWindows().at(-1) === name, { timeoutMs: 60000 });
            await input.keys(0xffeb, 0xff53);
            // Tiled, it is as high as the screen (its size counts the shadows GTK draws around it).
            await waitFor('the drag source on the right half', () =>
                Number(output.match(/^size \d+ \d+$/gm)?.at(-1)?.split(' ')[2]) >= height, { timeoutMs: 30000 })
                .catch((error) => Promise.reject(new Error(`${error.message}\n${output}${errors}`)));
            // Pressed in the middle of the drag source, then moved in small steps until its drag has begun
            // (past GTK's threshold), then onto the middle of the main window in strides.
            await input.moveTo(half + Math.floor(half / 2), Math.floor(height / 2));
            await input.pressButton();
            for (let step = 0; step < 8; step++)
                await input.move(-2, 0);
            await waitFor('the drag to begin', () => output.includes('dragging\n'), { timeoutMs: 30000 })
                .catch((error) => Promise.reject(new Error(`${error.message}\n${output}${errors}`)));
            for (let step = 0; step < 16; step++)
                await input.move(-Math.floor(half / 16), 0);
            // Released once the target has seen the drag over it, so the drop lands where it went.
            try {
                await waitFor('the drag over the main window', over, { timeoutMs: 30000 });
            } finally {
                await input.releaseButton();
            }
            return exited;
        },
        async minimiseFocused(name) {
            const before = display.errors().length;
            const input = await desktop.waylandInput();
            await input.keys(0xffeb, 0x68);
            await waitFor(`the compositor to minimise ${name}`, () =>
                display.errors().slice(before).includes(`due to minimization of focus window ${name}`));
        },
        focusedWindows() {
            return [...display.errors().matchAll(/FOCUS: \* Focus --> (W\d+)/g)].map((match) => match[1]);
        },
    };
}
