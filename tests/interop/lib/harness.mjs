// Starts a server binary for a test, waits for its "LISTENING <port>" line and stops it by PID.
// The server picks its own port (--port 0 or FPS_PORT=0), so tests never guess a free one.
// With a launcher (lib/launcher.mjs) the PID is the launcher's, which ends the server with it.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { launchCommand, releaseOutputAfterExit, STOP_GRACE_MS } from './launcher.mjs';
import { cannotRun } from '../../support/cannot_run.mjs';

export const SIO_TEST_SERVER = process.env.ZS_SIO_TEST_SERVER;
export const SERVER_BINARY = process.env.ZS_SERVER_BINARY;

// The `skip` option for the tests of a file that needs `binary`: false when it is set, else the
// file cannot run here (cannotRun; call at the top level: const skip = skipUnless(bin)).
export function skipUnless(binary, name = 'server binary') {
  return cannotRun(!binary && `${name} not given (set ZS_SIO_TEST_SERVER / ZS_SERVER_BINARY)`);
}

export class ServerProcess {
  constructor(proc) {
    this.proc = proc;
    this.pid = proc.pid;
    this.lines = [];
    this.stderr = '';
    this.port = undefined;
    this.exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
    this._waiters = [];
    let pending = '';
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl).replace(/\r$/, '');
        pending = pending.slice(nl + 1);
        this.lines.push(line);
        for (const w of [...this._waiters]) w.check(line);
      }
    });
    proc.stderr.setEncoding('utf8');
    proc.stderr.on('data', (chunk) => {
      if (this.stderr.length < 64 * 1024) this.stderr += chunk;
    });
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  // Resolves with the first stdout line (already printed or still to come) matching `pattern`.
  waitForLine(pattern, timeoutMs = 10000) {
    const found = this.lines.find((l) => pattern.test(l));
    if (found !== undefined) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = {
        check: (line) => {
          if (!pattern.test(line)) return;
          done();
          resolve(line);
        },
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`no line matching ${pattern} within ${timeoutMs} ms; output:\n${this.lines.join('\n')}\n${this.stderr}`));
      }, timeoutMs);
      const onExit = () => {
        done();
        reject(new Error(`server exited before printing ${pattern}; output:\n${this.lines.join('\n')}\n${this.stderr}`));
      };
      const done = () => {
        clearTimeout(timer);
        this._waiters = this._waiters.filter((w) => w !== waiter);
        this.proc.off('exit', onExit);
      };
      this._waiters.push(waiter);
      this.proc.once('exit', onExit);
    });
  }

  // SIGTERM, then SIGKILL if the process is still there after `graceMs`.
  async stop(graceMs = STOP_GRACE_MS) {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return this.exited;
    try {
      process.kill(this.pid, 'SIGTERM');
    } catch {
      return this.exited;
    }
    let timer;
    const forced = new Promise((resolve) => {
      timer = setTimeout(() => {
        try {
          process.kill(this.pid, 'SIGKILL');
        } catch {}
        resolve();
      }, graceMs);
    });
    await Promise.race([this.exited, forced]);
    clearTimeout(timer);
    return this.exited;
  }
}

// Spawns `binary` with `args` and extra `env`, resolves once it printed "LISTENING <port>".
export async function startServer(binary, args = [], { env = {}, cwd, timeoutMs = 15000 } = {}) {
  const launch = launchCommand(binary, args);
  const proc = spawn(launch.command, launch.args, {
    cwd,
    env: { ...process.env, ZS_MDNS: 'off', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  releaseOutputAfterExit(proc, path.basename(binary));
  const server = new ServerProcess(proc);
  const spawnError = new Promise((_, reject) => proc.once('error', reject));
  try {
    const line = await Promise.race([server.waitForLine(/^LISTENING \d+/, timeoutMs), spawnError]);
    server.port = Number(line.split(' ')[1]);
  } catch (e) {
    await server.stop();
    throw e;
  }
  return server;
}

// Resolves when `emitter` emits `event` (first argument, or all of them with { all: true }).
export function once(emitter, event, { timeoutMs = 10000, all = false } = {}) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      emitter.off(event, handler);
      reject(new Error(`no "${event}" within ${timeoutMs} ms`));
    }, timeoutMs);
    const handler = (...args) => {
      clearTimeout(timer);
      resolve(all ? args : args[0]);
    };
    emitter.once(event, handler);
  });
}
