// A portal that signs the person in, for the window tests of the portal window's sign-in: /sign-in sets a
// month-long session cookie, and each visit to /account records the Cookie header it carried.
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';

const month = 30 * 24 * 60 * 60;

// Answers {routes, cookieSent(desktop, siteUrl)}: the routes for serveLoopback, and the Cookie header the
// portal receives when the portal window opens a page of it.
export function makeSignInSite(cookie) {
    const visits = new Map();
    let marks = 0;
    const routes = {
        '/sign-in': (request, response) => {
            response.writeHead(200, {
                'content-type': 'text/html; charset=utf-8',
                'set-cookie': `${cookie}; Max-Age=${month}; Path=/; HttpOnly; SameSite=Lax`,
            });
            response.end('<!doctype html><title>Signed in</title><p>Welcome back.</p>');
        },
        '/account': (request, response) => {
            visits.set(new URL(request.url, 'http://x').searchParams.get('mark'), request.headers.cookie ?? '');
            response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
            response.end('<!doctype html><title>Account</title><p>Your account.</p>');
        },
    };
    async function cookieSent(desktop, siteUrl) {
        const mark = String(++marks);
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${siteUrl}/account?mark=${mark}` }), { ok: null });
        const { header } = await waitFor(`visit ${mark}`, () => visits.has(mark) && { header: visits.get(mark) }, { timeoutMs: 60000 });
        return header;
    }
    return { routes, cookieSent };
}
