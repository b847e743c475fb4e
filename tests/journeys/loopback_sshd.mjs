// A real OpenSSH server on 127.0.0.1 for the journeys that set up a home server, and the client side that
// reaches it: an `ssh` placed first on PATH that runs the real client with its own configuration (the port,
// a client key, and a known_hosts file holding the server's real host key), so host-key checking stays on.
// It behaves as the GoogleTest suites' server does (tests/setup/loopback_ssh.h): key login only, every login
// session with its own HOME in the scratch folder.
//
//   const server = await startLoopbackSshd(folder);
//   startDesktop({ env: { PATH: server.path } });   // the application's ssh reaches the server
//   server.home                                      // HOME of every login session
//   await server.stop();
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { freePort, waitFor } from '../window/harness.mjs';

const acceptsConnections = (port) => new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => {
        socket.destroy();
        resolve(true);
    });
    socket.on('error', () => resolve(false));
});

function generateKey(file) {
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'hollowmere-test', '-f', file], { stdio: 'ignore' });
}

function onPath(program) {
    return execFileSync('sh', ['-c', 'command -v "$1"', 'sh', program], { encoding: 'utf8' }).trim();
}

// The client side alone: `bin` holds an `ssh` that runs the real client against `port` on 127.0.0.1 with
// the given key and known hosts; `path` is PATH with it first.
function sshClient(folder, port, identity, knownHosts) {
    const bin = path.join(folder, 'bin');
    fs.mkdirSync(bin, { recursive: true });
    const config = path.join(folder, 'ssh_config');
    fs.writeFileSync(config, [
        'Host *',
        `  Port ${port}`,
        `  IdentityFile ${identity}`,
        '  IdentitiesOnly yes',
        `  UserKnownHostsFile ${knownHosts}`,
        '  GlobalKnownHostsFile /dev/null',
        '  StrictHostKeyChecking yes',
        '  LogLevel ERROR',
        '',
    ].join('\n'));
    fs.writeFileSync(path.join(bin, 'ssh'), `#!/bin/sh\nexec '${onPath('ssh')}' -F '${config}' "$@"\n`, { mode: 0o755 });
    return { bin, path: `${bin}:${process.env.PATH ?? ''}` };
}

// sshd -D on a free loopback port, accepting a generated client key for the current user. A watchdog shell
// owns it and ends it when this process is gone, so a test that dies never leaves a server behind.
export async function startLoopbackSshd(folder) {
    const home = path.join(folder, 'server-home');
    fs.mkdirSync(home, { recursive: true });
    // The privilege separation folder sshd insists on; it may not exist in a container.
    try {
        fs.mkdirSync('/run/sshd', { recursive: true });
    } catch {}
    const port = await freePort();
    const file = (name) => path.join(folder, name);
    generateKey(file('host_key'));
    generateKey(file('client_key'));
    fs.copyFileSync(file('client_key.pub'), file('authorized_keys'));
    const [type, key] = fs.readFileSync(file('host_key.pub'), 'utf8').split(' ');
    fs.writeFileSync(file('known_hosts'), `[127.0.0.1]:${port} ${type} ${key}\n`);
    fs.writeFileSync(file('sshd_config'), [
        `Port ${port}`,
        'ListenAddress 127.0.0.1',
        `HostKey ${file('host_key')}`,
        `PidFile ${file('sshd.pid')}`,
        `AuthorizedKeysFile ${file('authorized_keys')}`,
        'PasswordAuthentication no',
        'KbdInteractiveAuthentication no',
        'UsePAM no',
        // The scratch folder lives below the world-writable temporary folder.
        'StrictModes no',
        'PermitRootLogin prohibit-password',
        `SetEnv HOME=${home}`,
        '',
    ].join('\n'));

    const watchdog = spawn('bash', ['-c',
        '/usr/sbin/sshd -D -f "$2" -E "$3" & sshd=$!\n' +
        'while kill -0 "$1" 2>/dev/null && kill -0 $sshd 2>/dev/null; do sleep 0.2; done\n' +
        'kill $sshd 2>/dev/null; wait $sshd\n',
        'sshd-watchdog', String(process.pid), file('sshd_config'), file('sshd.log')], { stdio: 'ignore' });
    const ended = once(watchdog, 'exit');
    const log = () => (fs.existsSync(file('sshd.log')) ? fs.readFileSync(file('sshd.log'), 'utf8') : '');
    const pid = await waitFor('sshd to listen', async () => {
        if (watchdog.exitCode !== null)
            throw new Error(`sshd ended: ${log()}`);
        const written = fs.existsSync(file('sshd.pid')) ? Number(fs.readFileSync(file('sshd.pid'), 'utf8')) : 0;
        return written > 0 && (await acceptsConnections(port)) && written;
    }, { timeoutMs: 20000 }).catch((error) => {
        watchdog.kill('SIGKILL');
        throw new Error(`${error.message}\n${log()}`);
    });

    return {
        port,
        user: os.userInfo().username,
        home,
        ...sshClient(path.join(folder, 'client'), port, file('client_key'), file('known_hosts')),
        log,
        async stop() {
            if (watchdog.exitCode !== null)
                return;
            try {
                process.kill(pid, 'SIGTERM');
            } catch {}
            await ended;
        },
    };
}
