// The videos and sounds people keep in their archive play in the portal window, with web content in WebKit's
// sandbox: what phones and cameras record (H.264 or HEVC with AAC, in MP4 or MOV), an M4A recording and a
// WebM. Each is made by Debian's ffmpeg for the test, one second small, and served by a local site inside a
// page; a file plays when the engine has its frames (ready state 2 or more) and its time moves on.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { openDesktop, serveLoopback, waitFor } from './harness.mjs';
import { applicationPid, webProcesses } from './processes.mjs';

const run = promisify(execFile);
const shots = process.env.HOLLOWMERE_SHELL_SHOTS;

const picture = ['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=15:duration=1'];
const sound = ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=1'];
const media = [
    { name: 'MP4 with H.264 and AAC', file: 'phone.mp4', type: 'video/mp4', tag: 'video',
        input: [...picture, ...sound], codecs: ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac'] },
    { name: 'MOV with HEVC and AAC', file: 'phone.mov', type: 'video/quicktime', tag: 'video',
        input: [...picture, ...sound], codecs: ['-c:v', 'libx265', '-pix_fmt', 'yuv420p', '-tag:v', 'hvc1', '-c:a', 'aac'] },
    { name: 'WebM with VP9 and Opus', file: 'clip.webm', type: 'video/webm', tag: 'video',
        input: [...picture, ...sound], codecs: ['-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-c:a', 'libopus'] },
    { name: 'M4A with AAC', file: 'voice.m4a', type: 'audio/mp4', tag: 'audio',
        input: sound, codecs: ['-c:a', 'aac'] },
];

// Serves a file whole or, as media players ask, in byte ranges.
function serveFile(file, type) {
    return (request, response) => {
        const body = fs.readFileSync(file);
        const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '');
        if (!range) {
            response.writeHead(200, { 'content-type': type, 'content-length': body.length, 'accept-ranges': 'bytes' });
            return response.end(body);
        }
        const start = range[1] === '' ? Math.max(0, body.length - Number(range[2])) : Number(range[1]);
        const end = range[1] === '' || range[2] === '' ? body.length - 1 : Math.min(Number(range[2]), body.length - 1);
        response.writeHead(206, { 'content-type': type, 'content-length': end - start + 1, 'accept-ranges': 'bytes',
            'content-range': `bytes ${start}-${end}/${body.length}` });
        response.end(body.subarray(start, end + 1));
    };
}

// The page plays its file muted and in a loop, so its time keeps moving; a media error is kept for the
// test to report.
const playerPage = ({ file, tag }) => `<!doctype html><title>${file}</title>
<${tag} id="player" src="/media/${file}" muted loop autoplay playsinline controls></${tag}>
<script>
  const player = document.getElementById('player');
  player.muted = true;
  player.addEventListener('error', () => (window.mediaError = player.error && player.error.code));
  player.play().catch((reason) => (window.playRefused = String(reason)));
</script>`;

describe('media in the portal window', () => {
    let folder;
    let portalSite;

    before(async () => {
        folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-media-'));
        const routes = {};
        for (const item of media) {
            const file = path.join(folder, item.file);
            await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...item.input, ...item.codecs, '-shortest', '-t', '1',
                '-movflags', '+faststart', file], { timeout: 120000 });
            routes[`/media/${item.file}`] = serveFile(file, item.type);
            routes[`/play/${item.file}`] = playerPage(item);
        }
        portalSite = await serveLoopback(routes);
    });

    const desktop = openDesktop();

    after(async () => {
        await portalSite?.close();
        if (folder)
            fs.rmSync(folder, { recursive: true, force: true });
    });

    it('runs the portal\'s web content in the sandbox', async () => {
        assert.equal(/without WebKit's sandbox/.test(desktop.errorOutput()), false, desktop.errorOutput());
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/play/${media[0].file}` }), { ok: null });
        const application = await waitFor('the application process', () => applicationPid(desktop));
        const processes = await waitFor('the portal\'s web process too', () => {
            const found = webProcesses(application);
            return found.length >= 2 && found;
        }, { timeoutMs: 60000 });
        for (const { pid, via } of processes)
            assert.ok(via.includes('bwrap'), `web process ${pid} runs under ${JSON.stringify(via)}`);
    });

    for (const item of media) {
        it(`plays ${item.name}`, { timeout: 120000 }, async () => {
            assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/play/${item.file}` }), { ok: null });
            const state = () => desktop.inPortalView((driver) => driver.executeScript(
                `const player = document.getElementById('player');
                 return player && location.pathname === ${JSON.stringify(`/play/${item.file}`)}
                     ? { ready: player.readyState, time: player.currentTime, error: window.mediaError ?? null,
                         refused: window.playRefused ?? null }
                     : null;`));
            const first = await waitFor(`${item.file} to have its frames`, async () => {
                const seen = await state();
                assert.equal(seen?.error ?? null, null, `media error ${seen?.error}`);
                return seen && seen.ready >= 2 && seen;
            }, { timeoutMs: 60000 });
            await waitFor(`${item.file}'s time to move on`, async () => {
                const seen = await state();
                return seen && seen.time !== first.time && seen.ready >= 2;
            }, { timeoutMs: 60000 });
            if (shots)
                await desktop.screenshotScreen(path.join(shots, `media-${item.file}.png`));
        });
    }

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});
