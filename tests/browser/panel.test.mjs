// The browser-hosted panel of the real program, in Chromium (playwright-core, headless): the
// program variant with that panel (ZS_BROWSER_PANEL_BINARY) runs under a private X server, with
// a stand-in "chromium" first on PATH that hands the address it was asked to open to the test;
// the test then opens that address in a real Chromium.
//
// ZS_BROWSER_PANEL_SHOTS: a folder for screenshots of the panel at 850x600 and 360x200.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { io } from 'socket.io-client';
import { cannotRun } from '../support/cannot_run.mjs';

const BINARY = process.env.ZS_BROWSER_PANEL_BINARY;
const CHROMIUM = process.env.ZS_CHROMIUM || '/usr/bin/chromium';
const SHOTS = process.env.ZS_BROWSER_PANEL_SHOTS;

function missing() {
  if (!BINARY) return 'ZS_BROWSER_PANEL_BINARY not set';
  if (!fs.existsSync(CHROMIUM)) return `${CHROMIUM} is missing (scripts/install-deps installs chromium)`;
  for (const tool of ['Xvfb', 'zbarimg']) {
    try {
      execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    } catch {
      return `${tool} is missing`;
    }
  }
  return false;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, limitMs = 15000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A private X server; resolves with its display and process.
function startXvfb(dir) {
  const file = path.join(dir, 'display');
  const fd = fs.openSync(file, 'w');
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', fd],
  });
  fs.closeSync(fd);
  return until('the X server', () => {
    const text = fs.readFileSync(file, 'utf8').trim();
    return text ? { display: `:${text}`, xvfb } : null;
  });
}

// The stand-in browser first on PATH: writes down the arguments it is started with, one a line,
// in `record`.
function standInBrowser(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  const record = path.join(dir, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'chromium'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`, { mode: 0o755 });
  return { bin, record };
}

// The program's environment: the stand-in browser first on PATH, its own folders, the private
// X server, and the server on 127.0.0.1:port with no service record on the machine's network.
function programEnv({ bin, dir, appdata, display, port }) {
  return {
    PATH: `${bin}:${process.env.PATH}`,
    HOME: dir,
    LOCALAPPDATA: appdata,
    XDG_RUNTIME_DIR: dir,
    DISPLAY: display,
    LANG: 'C',
    FPS_HOST: '127.0.0.1',
    FPS_PORT: String(port),
    ZS_MDNS: 'off',
    NO_AT_BRIDGE: '1',
  };
}

// The arguments of the app window the program asked the stand-in browser for.
function openedWindow(record) {
  return until('the program to open its window', () =>
    fs.existsSync(record) && fs.readFileSync(record, 'utf8').trim().split('\n'));
}

test('the panel served on loopback, in a Chromium app window', { skip: cannotRun(missing()), timeout: 90000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zs-browser-panel-'));
  const owned = [];
  t.after(() => {
    for (const p of owned) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const { display, xvfb } = await startXvfb(dir);
  owned.push(xvfb);

  const { bin, record } = standInBrowser(dir);

  // Settings the page must show although it connects seconds after the program sent them.
  const appdata = path.join(dir, 'appdata');
  const config = path.join(appdata, 'ZelvaroServer', 'config.json');
  fs.mkdirSync(path.dirname(config), { recursive: true });
  fs.writeFileSync(config, JSON.stringify({ start_minimized: true, language: 'pt' }));

  // A copy of the program with its page and, beside it, a PresentMon refused for want of rights:
  // on this system the panel never offers the Windows fix for that.
  const app = path.join(dir, 'app');
  fs.mkdirSync(app);
  const binary = path.join(app, path.basename(BINARY));
  fs.copyFileSync(BINARY, binary);
  fs.chmodSync(binary, 0o755);
  fs.cpSync(path.join(path.dirname(BINARY), 'static'), path.join(app, 'static'), { recursive: true });
  fs.writeFileSync(path.join(app, 'PresentMon.exe'),
    `#!/bin/sh\necho started >> '${path.join(app, 'starts.log')}'\necho 'Access denied' >&2\nexit 5\n`, { mode: 0o755 });

  const port = await freePort();
  const env = programEnv({ bin, dir, appdata, display, port });
  const program = spawn(binary, [], { env, cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  owned.push(program);
  let output = '';
  program.stdout.on('data', (c) => { output += c; });
  program.stderr.on('data', (c) => { output += c; });
  const exited = new Promise((resolve) => program.once('exit', (code, signal) => resolve({ code, signal })));

  // The app window the program asked for.
  const args = await openedWindow(record);
  assert.equal(args.length, 2, args.join(' '));
  // The command line (readable by other local users) carries a one-time token, not the secret.
  const m = /^--app=(http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]{64})$/.exec(args[0]);
  assert.ok(m, `app argument: ${args[0].replace(/token=[0-9a-f]+/, 'token=…')}`);
  assert.equal(args[1], '--window-size=850,600');
  const [, origin, hostPort, token] = m;
  const address = args[0].slice('--app='.length);
  assert.notEqual(Number(hostPort), port, 'the panel has a port of its own');
  assert.ok(!output.includes(token), 'the token is never printed');

  // Refusals seen from outside a browser.
  assert.equal((await fetch(`${origin}/`)).status, 403, 'page without the key');
  assert.equal((await fetch(`${origin}/?key=${'0'.repeat(64)}`)).status, 403, 'page with a wrong key');
  const quit = JSON.stringify({ method: 'quit_app', args: [] });
  assert.equal((await fetch(`${origin}/bridge`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', Origin: origin }, body: quit,
  })).status, 403, 'bridge call without the key');
  assert.equal((await fetch(`${origin}/bridge`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', Origin: origin, 'X-Panel-Key': token }, body: quit,
  })).status, 403, 'bridge call with the token for a key');
  // A trade refused for its origin leaves the token to the page.
  assert.equal((await fetch(`${origin}/session`, {
    method: 'POST', headers: { Origin: 'http://foreign.test', 'X-Panel-Token': token },
  })).status, 403, 'trade from another origin');

  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
  t.after(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 850, height: 600 } });
  const page = await context.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(String(e)));
  page.on('requestfailed', (r) => { if (!r.url().startsWith(origin)) failures.push(`request to ${r.url()}`); });
  page.on('request', (r) => { if (!r.url().startsWith(origin) && !r.url().startsWith('data:')) failures.push(`request to ${r.url()}`); });
  await page.goto(address);

  // The settings (Portuguese, "start minimised" on) and the data arrive on the event stream.
  await until('the settings', async () => (await page.locator('#set-minimized').isChecked()) &&
    (await page.locator('[data-text="address"]').textContent()) === 'Endereço');

  // The page traded the token for the secret, which it keeps for its window; the spent token
  // left its address. The token from the command line is now refused, for a load and a trade.
  const key = await page.evaluate(() => sessionStorage.getItem('zs-panel-key'));
  assert.match(key ?? '', /^[0-9a-f]{64}$/);
  assert.notEqual(key, token);
  assert.ok(!output.includes(key), 'the secret is never printed');
  assert.ok(!fs.readFileSync(record, 'utf8').includes(key), 'the secret is on no command line');
  assert.equal(page.url(), `${origin}/`);
  assert.equal((await fetch(address)).status, 403, 'a load with the spent token');
  assert.equal((await fetch(`${origin}/session`, {
    method: 'POST', headers: { Origin: origin, 'X-Panel-Token': token },
  })).status, 403, 'a second trade of the token');
  assert.equal((await fetch(`${origin}/bridge`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', Origin: 'http://foreign.test', 'X-Panel-Key': key }, body: quit,
  })).status, 403, 'bridge call from another origin');
  await until('the address and the QR code', async () =>
    (await page.locator('#address').textContent()) !== '—' && page.locator('#qr').isVisible());
  const ip = await page.locator('#address').textContent();
  assert.match(ip, /^\d+\.\d+\.\d+\.\d+$/);
  assert.equal(await page.locator('#clients').textContent(), '0');

  // PresentMon was refused (and started once), yet no frame-capture card or button shows here.
  await until('the PresentMon start', () => fs.existsSync(path.join(app, 'starts.log')));
  await sleep(1500);  // a few data records later
  assert.equal(fs.readFileSync(path.join(app, 'starts.log'), 'utf8'), 'started\n');
  assert.equal(await page.locator('#rights').isVisible(), false);
  assert.equal(await page.locator('#btn-rights').isVisible(), false);
  assert.equal(await page.evaluate(() => state.rights), null);

  // The window calls a browser window cannot honour are hidden; hide and quit are there.
  assert.equal(await page.locator('#btn-minimize').isVisible(), false);
  assert.equal(await page.locator('#btn-maximize').isVisible(), false);
  assert.equal(await page.locator('#btn-hide').isVisible(), true);
  assert.equal(await page.locator('#btn-quit').isVisible(), true);

  // The QR code on screen holds the exact connect address.
  const shot = path.join(dir, 'panel.png');
  await page.screenshot({ path: shot });
  const decoded = execFileSync('zbarimg', ['--nodbus', '-q', '--raw', shot], { encoding: 'utf8' }).trim();
  assert.equal(decoded, `http://${ip}:${port}/connect?ip=${ip}&port=${port}`);

  // A device connects to the public server: the count follows.
  const device = io(`http://127.0.0.1:${port}`, { transports: ['websocket'], reconnection: false });
  t.after(() => device.close());
  await until('one device', async () => (await page.locator('#clients').textContent()) === '1');

  // No PresentMon.exe beside this program: one compact line says the frame rate has no source
  // (the CPU temperature may have one here: a thermal zone of this machine).
  await until('the line of missing sources', async () => page.locator('#missing').isVisible());
  const missingLine = (await page.evaluate(() => document.documentElement.lang)) === 'pt-BR'
    ? /^Sem fonte para: FPS(, temperatura da CPU)?$/ : /^No source for: frame rate(, CPU temperature)?$/;
  assert.match(await page.locator('#missing').textContent(), missingLine);

  // A toggle reaches the settings file.
  await page.locator('label:has(#set-smoothing)').click();
  await until('fps_smoothing in the settings file', () =>
    JSON.parse(fs.readFileSync(config, 'utf8')).fps_smoothing === true);

  // Far more connections to the panel's listener than it keeps, all held open by a local
  // program: the program holds a bounded number of descriptors, the page keeps working and the
  // public port still answers.
  const descriptors = () => fs.readdirSync(`/proc/${program.pid}/fd`).length;
  const heldBefore = descriptors();
  const FLOOD = 2000;
  const flood = [];
  let closedByHost = 0;
  t.after(() => { for (const s of flood) s.destroy(); });
  await Promise.all(Array.from({ length: FLOOD }, () => new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port: Number(hostPort) }, resolve);
    s.on('error', resolve);
    s.on('close', () => { closedByHost += 1; });
    flood.push(s);
  })));
  await until('the panel to close all but a few of them', () => closedByHost >= FLOOD - 16);
  // 16 connections at most (the page's among them, already counted before), and a few files
  // the program opens now and then.
  const heldDuring = descriptors();
  assert.ok(heldDuring <= heldBefore + 16 + 8, `descriptors ${heldBefore} before, ${heldDuring} during`);
  const info = await fetch(`http://127.0.0.1:${port}/api/server-info`);
  assert.equal(info.status, 200, 'the public port answers');
  await page.reload();
  await until('the settings after a reload', async () => (await page.locator('#set-minimized').isChecked()) &&
    (await page.locator('[data-text="address"]').textContent()) === 'Endereço');
  await until('the device after a reload', async () => (await page.locator('#clients').textContent()) === '1');
  await page.locator('label:has(#set-smoothing)').click();
  await until('fps_smoothing off in the settings file', () =>
    JSON.parse(fs.readFileSync(config, 'utf8')).fps_smoothing === false);
  for (const s of flood) s.destroy();

  // A page of another origin in the same browser cannot call the bridge: the call with the key's
  // header fails its preflight, and a plain one is refused (the program keeps running).
  const foreign = await context.newPage();
  await foreign.route('http://foreign.test/**', (r) => r.fulfill({ contentType: 'text/html', body: '<p>x</p>' }));
  await foreign.goto('http://foreign.test/');
  const attempts = await foreign.evaluate(async ({ origin, key, quit }) => {
    const out = {};
    try {
      const r = await fetch(`${origin}/bridge`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Panel-Key': key }, body: quit });
      out.withHeader = `answered ${r.status}`;
    } catch (e) {
      out.withHeader = 'blocked';
    }
    try {
      await fetch(`${origin}/bridge`, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: quit });
      out.plain = 'sent';
    } catch (e) {
      out.plain = 'blocked';
    }
    return out;
  }, { origin, key, quit });
  assert.equal(attempts.withHeader, 'blocked');
  await sleep(500);
  assert.equal(program.exitCode, null, `the program still runs (${JSON.stringify(attempts)})`);
  await foreign.close();

  if (SHOTS) {
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'panel-browser-850x600.png') });
    await page.setViewportSize({ width: 360, height: 200 });
    await sleep(300);
    await page.screenshot({ path: path.join(SHOTS, 'panel-browser-360x200.png') });
    await page.setViewportSize({ width: 850, height: 600 });
  }
  assert.deepEqual(failures, []);

  // Quit from the page ends the program with status 0.
  await page.locator('#btn-quit').click();
  const end = await Promise.race([exited, sleep(10000).then(() => 'still running')]);
  assert.deepEqual(end, { code: 0, signal: null }, output);
});

// The program with its public port held by another program: the server thread fails, the
// program runs on, and the panel (served on a port of its own) says why in the bar and in a
// card, in the panel's language; standard error has the same line in English.
test('with its port taken, the panel says why', { skip: cannotRun(missing()), timeout: 90000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zs-browser-panel-busy-'));
  const owned = [];
  const holder = net.createServer((s) => s.destroy());
  t.after(() => {
    for (const p of owned) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
    holder.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await new Promise((resolve, reject) => { holder.once('error', reject); holder.listen(0, '127.0.0.1', resolve); });
  const port = holder.address().port;

  const { display, xvfb } = await startXvfb(dir);
  owned.push(xvfb);
  const { bin, record } = standInBrowser(dir);
  const appdata = path.join(dir, 'appdata');
  const program = spawn(BINARY, [], {
    env: programEnv({ bin, dir, appdata, display, port }), cwd: dir, stdio: ['ignore', 'pipe', 'pipe'],
  });
  owned.push(program);
  let stderr = '';
  program.stderr.on('data', (c) => { stderr += c; });

  const english = `Port ${port} is already in use — set FPS_PORT to use another port`;
  const portuguese = `A porta ${port} já está em uso — defina FPS_PORT para usar outra porta`;
  await until('the line on stderr', () => stderr.split('\n').includes(english));

  const args = await openedWindow(record);
  const address = args[0].slice('--app='.length);
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
  t.after(() => browser.close());
  const page = await (await browser.newContext({ viewport: { width: 850, height: 600 } })).newPage();
  await page.goto(address);

  const card = page.locator('#failure');
  await until('the failure card', () => card.isVisible());
  assert.equal(await page.locator('#failure-reason').textContent(), english);
  assert.equal(await page.locator('#failure [data-text="offline"]').textContent(), 'Server stopped');
  assert.equal(await page.locator('.bar .status').textContent(), 'Server stopped');
  assert.match(await page.locator('.bar .status').getAttribute('class'), /\bfailed\b/);
  const shot = path.join(SHOTS || dir, 'panel-browser-port-in-use-850x600.png');
  if (SHOTS) fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: shot });

  // The panel's own language switch: the same reason in Portuguese.
  await page.locator('#lang-pt').click();
  await until('the Portuguese text', async () => (await page.locator('#failure-reason').textContent()) === portuguese);
  assert.equal(await page.locator('.bar .status').textContent(), 'Servidor parado');

  // Small windows keep the card (the bar's status is hidden there).
  await page.setViewportSize({ width: 360, height: 200 });
  await sleep(300);
  assert.equal(await card.isVisible(), true, 'the card at 360x200');
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'panel-browser-port-in-use-360x200.png') });

  // It runs on, and the port stays the other program's.
  assert.equal(program.exitCode, null, 'the program runs on');
  const log = fs.readFileSync(path.join(appdata, 'ZelvaroServer', 'server_debug.log'), 'utf8');
  assert.match(log, new RegExp(`Server Thread Failed: bind\\(127\\.0\\.0\\.1:${port}\\): Address already in use`));
});

// The server thread stopped by an error (the program's fault switch, ZS_SERVER_FAULT_FILE):
// while it is down the panel says "Server stopped" in the bar and in a card with the reason,
// never "Online"; once it serves again the panel is as before and the device is counted again.
test('a server stopped by an error: the panel says so until it serves again', { skip: cannotRun(missing()), timeout: 90000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zs-browser-panel-restart-'));
  const owned = [];
  t.after(() => {
    for (const p of owned) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const { display, xvfb } = await startXvfb(dir);
  owned.push(xvfb);
  const { bin, record } = standInBrowser(dir);
  const appdata = path.join(dir, 'appdata');
  const port = await freePort();
  const fault = path.join(dir, 'fault');
  const program = spawn(BINARY, [], {
    env: { ...programEnv({ bin, dir, appdata, display, port }), ZS_SERVER_FAULT_FILE: fault },
    cwd: dir, stdio: ['ignore', 'pipe', 'pipe'],
  });
  owned.push(program);
  let output = '';
  program.stdout.on('data', (c) => { output += c; });
  program.stderr.on('data', (c) => { output += c; });

  const args = await openedWindow(record);
  const address = args[0].slice('--app='.length);
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
  t.after(() => browser.close());
  const page = await (await browser.newContext({ viewport: { width: 850, height: 600 } })).newPage();
  await page.goto(address);

  const status = page.locator('.bar .status');
  const card = page.locator('#failure');
  const device = io(`http://127.0.0.1:${port}`, { transports: ['websocket'], reconnectionDelay: 100, reconnectionDelayMax: 300 });
  t.after(() => device.close());
  await until('the device counted', async () => (await page.locator('#clients').textContent()) === '1');
  assert.equal(await status.textContent(), 'Online');
  assert.equal(await card.isVisible(), false);

  fs.writeFileSync(fault, 'on\n');
  await until('the stopped server in the panel', async () => (await card.isVisible()) &&
    (await status.textContent()) === 'Server stopped');
  const reason = await page.locator('#failure-reason').textContent();
  assert.match(reason, /^Server stopped: fault switch: .* exists — starting it again$/);
  assert.match(await status.getAttribute('class'), /\bfailed\b/);
  const shotDir = SHOTS || dir;
  if (SHOTS) fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, 'panel-browser-server-stopped-850x600.png') });
  // Held down across a failed start (a wait of 1 s, then 2 s): never "Online" meanwhile.
  const seen = new Set();
  const end = Date.now() + 2500;
  while (Date.now() < end) {
    seen.add(await status.textContent());
    await sleep(100);
  }
  assert.deepEqual([...seen], ['Server stopped']);

  fs.rmSync(fault);
  await until('the panel back to normal', async () => (await status.textContent()) === 'Online' &&
    !(await card.isVisible()), 15000);
  await until('the device counted again', async () => (await page.locator('#clients').textContent()) === '1');
  await page.screenshot({ path: path.join(shotDir, 'panel-browser-server-restarted-850x600.png') });
  const log = fs.readFileSync(path.join(appdata, 'ZelvaroServer', 'server_debug.log'), 'utf8');
  assert.match(log, /Server Thread Restarting in 1 s \(failure 1 of 5 in a row\)/);
  assert.match(log, /Server Thread Restarted: listening on 127\.0\.0\.1:/);
  assert.equal(program.exitCode, null, output);
});
