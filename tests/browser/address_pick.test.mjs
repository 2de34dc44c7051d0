// The panel's choice of the address, in Chromium: run by tests/address/netns_test.sh --panel
// inside its network namespace, where a stand-in VPN's tun holds the default route and two veth
// links show as an Ethernet (enp1s0, 192.168.77.1) and a Wi-Fi adapter (wlp2s0, 10.20.0.1).
// The browser-hosted panel lists both, the pick moves the QR code and GET /api/ip, is kept in
// config.json, and still holds after a restart; "Automatic" gives the automatic choice back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { cannotRun } from '../support/cannot_run.mjs';

const BINARY = process.env.ZS_BROWSER_PANEL_BINARY;
const CHROMIUM = process.env.ZS_CHROMIUM || '/usr/bin/chromium';
const PORT = 8125;

function missing() {
  if (process.env.ZS_ADDRESS_NETNS !== '1') return 'runs inside the namespace of tests/address/netns_test.sh --panel';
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

async function apiIp() {
  const r = await fetch(`http://127.0.0.1:${PORT}/api/ip`);
  return (await r.json()).ip;
}

test('the panel lists the reachable addresses and keeps the pick', { skip: cannotRun(missing()), timeout: 90000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zs-address-pick-'));
  const owned = [];
  t.after(() => {
    for (const p of owned) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const { display, xvfb } = await startXvfb(dir);
  owned.push(xvfb);
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  const appdata = path.join(dir, 'appdata');
  const config = path.join(appdata, 'ZelvaroServer', 'config.json');
  fs.mkdirSync(path.dirname(config), { recursive: true });
  fs.writeFileSync(config, JSON.stringify({ language: 'en', allowed_origins: ['https://a.example'] }));

  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
  t.after(() => browser.close());

  // One run of the program with its panel open in Chromium; resolves with the page and process.
  async function run(name) {
    const record = path.join(dir, `opened-${name}.txt`);
    fs.writeFileSync(path.join(bin, 'chromium'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`, { mode: 0o755 });
    const env = {
      PATH: `${bin}:${process.env.PATH}`, HOME: dir, LOCALAPPDATA: appdata, XDG_RUNTIME_DIR: dir, DISPLAY: display,
      LANG: 'C', FPS_HOST: '0.0.0.0', FPS_PORT: String(PORT), ZS_MDNS: 'off', NO_AT_BRIDGE: '1',
    };
    const program = spawn(BINARY, [], { env, cwd: dir, stdio: ['ignore', 'ignore', 'ignore'] });
    owned.push(program);
    const args = await until('the program to open its window', () =>
      fs.existsSync(record) && fs.readFileSync(record, 'utf8').trim().split('\n'));
    const page = await (await browser.newContext({ viewport: { width: 850, height: 600 } })).newPage();
    await page.goto(args[0].slice('--app='.length));
    return { page, program };
  }
  const qr = async (page) => {
    const shot = path.join(dir, 'panel.png');
    await page.screenshot({ path: shot });
    return execFileSync('zbarimg', ['--nodbus', '-q', '--raw', shot], { encoding: 'utf8' }).trim();
  };
  const connect = (ip) => `http://${ip}:${PORT}/connect?ip=${ip}&port=${PORT}`;
  const options = (page) => page.locator('#address-pick option').evaluateAll((all) => all.map((o) => [o.value, o.textContent]));

  // The route is on tun0: the Ethernet adapter's address, and both adapters to pick from.
  let { page, program } = await run('first');
  await until('the Ethernet address', async () => (await page.locator('#address').textContent()) === '192.168.77.1');
  await until('the choice', () => page.locator('#address-pick').isVisible());
  assert.deepEqual(await options(page), [
    ['', 'Automatic'], ['192.168.77.1', '192.168.77.1 — enp1s0'], ['10.20.0.1', '10.20.0.1 — wlp2s0'],
  ]);
  assert.equal(await page.locator('#address-pick').inputValue(), '');
  assert.equal(await qr(page), connect('192.168.77.1'));
  assert.equal(await apiIp(), '192.168.77.1');

  // The Wi-Fi pick: kept beside the other keys, shown, in the QR code and on /api/ip.
  await page.locator('#address-pick').selectOption('10.20.0.1');
  await until('preferred_address in config.json', () =>
    JSON.parse(fs.readFileSync(config, 'utf8')).preferred_address === '10.20.0.1');
  assert.deepEqual(JSON.parse(fs.readFileSync(config, 'utf8')).allowed_origins, ['https://a.example']);
  await until('the picked address', async () => (await page.locator('#address').textContent()) === '10.20.0.1');
  await until('the QR code of the pick', async () => (await qr(page)) === connect('10.20.0.1'));
  assert.equal(await apiIp(), '10.20.0.1');

  // After a restart the pick holds, and the panel shows it as the choice.
  program.kill('SIGTERM');
  await until('the program to end', () => program.exitCode !== null || program.signalCode !== null, 10000);
  ({ page, program } = await run('second'));
  await until('the picked address after the restart', async () => (await page.locator('#address').textContent()) === '10.20.0.1');
  assert.equal(await apiIp(), '10.20.0.1');
  await until('the pick selected', async () => (await page.locator('#address-pick').inputValue()) === '10.20.0.1');

  // Automatic again: the key goes, the Ethernet address comes back.
  await page.locator('#address-pick').selectOption('');
  await until('no preferred_address', () => !('preferred_address' in JSON.parse(fs.readFileSync(config, 'utf8'))));
  await until('the automatic address', async () => (await page.locator('#address').textContent()) === '192.168.77.1');
  assert.equal(await apiIp(), '192.168.77.1');
});
