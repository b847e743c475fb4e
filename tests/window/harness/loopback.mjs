// Loopback servers for window tests: a free port, and HTTP(S) servers for outside pages that record what they
// were asked for.
import { once } from 'node:events';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';

// A loopback port that was free a moment ago.
export async function freePort() {
    const server = net.createServer();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const { port } = server.address();
    server.close();
    await once(server, 'close');
    return port;
}

// A loopback HTTP server for outside pages. `routes` maps a path to a handler (request, response) or to an HTML
// string. Every request is recorded in `server.requests` (method and url), so a test can tell that something
// was (or was never) asked for. Answer: {url, requests, close()}.
export async function serveLoopback(routes = {}, { host = '127.0.0.1', port = 0, tls } = {}) {
    const requests = [];
    const handle = (request, response) => {
        requests.push({ method: request.method, url: request.url });
        const route = routes[new URL(request.url, 'http://x').pathname];
        if (typeof route === 'function')
            return route(request, response);
        if (typeof route === 'string') {
            response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
            return response.end(route);
        }
        response.writeHead(404, { 'content-type': 'text/plain' });
        response.end('not found');
    };
    const server = tls ? https.createServer(tls, handle) : http.createServer(handle);
    server.listen(port, host);
    await Promise.race([once(server, 'listening'), once(server, 'error').then(([error]) => Promise.reject(error))]);
    return {
        url: `${tls ? 'https' : 'http'}://${host}:${server.address().port}`,
        port: server.address().port,
        requests,
        close: () => new Promise((resolve) => {
            server.closeAllConnections();
            server.close(resolve);
        }),
    };
}
