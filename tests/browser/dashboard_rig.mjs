// The real program with the web front-end beside it and fake sources whose values a test or a
// measurement can change while it runs:
// - an Afterburner shared memory (tests/support/mahm_fixture_writer) in a private mount namespace
//   with its own /dev/shm, rewritten in place with `setSensors` (nsenter into that namespace);
// - a stand-in PresentMon.exe in the program's folder that writes one CSV row for the game every
//   50 ms, with the executable name and frame time read from files that `setGame` rewrites.
// The program listens on one fixed loopback port for its whole life, across restarts.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export { chromium } from "playwright-core";

export const CHROMIUM = process.env.ZS_CHROMIUM || "/usr/bin/chromium";

// Why the rig cannot run here, or false.
export function rigMissing({ binary, dist, writer }) {
  if (!binary || !fs.existsSync(binary)) return `the server binary is missing (${binary || "ZS_SERVER_BINARY not set"})`;
  if (!dist || !fs.existsSync(path.join(dist, "index.html"))) {
    return `the built front-end is missing (${dist || "ZS_FRONTEND_DIST not set"}): build it with Node and npm`;
  }
  if (!writer || !fs.existsSync(writer)) return `the Afterburner fixture writer is missing (${writer || "ZS_MAHM_FIXTURE_WRITER not set"})`;
  if (!fs.existsSync(CHROMIUM)) return `${CHROMIUM} is missing (scripts/install-deps installs chromium)`;
  if (spawnSync("unshare", ["-m", "true"]).status !== 0) return "cannot create a mount namespace here (needs root)";
  if (spawnSync("nsenter", ["--version"]).status !== 0) return "nsenter is missing";
  return false;
}

const HEADER = "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,AllowsTearing,PresentMode,msBetweenPresents,msBetweenDisplayChange,msInPresentAPI";

// At most 20 minutes of rows (24 000 × 50 ms), then silence while alive.
const FAKE_PRESENTMON = `#!/bin/sh
[ "$1" = "--output_stdout" ] || exit 3
d="$(dirname "$0")"
echo "${HEADER}"
i=0
while [ $i -lt 24000 ]; do
  read -r game < "$d/game"
  read -r ms < "$d/frametime"
  [ -n "$game" ] && echo "$game,4242,0x1,DXGI,0,0,1,Hardware: Independent Flip,$ms,$ms,0.2"
  echo "dwm.exe,88,0x2,DXGI,1,0,0,Composed: Flip,8.0,8.0,0.1"
  i=$((i + 1))
  sleep 0.05
done
exec sleep 60
`;

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, check, limitMs = 10000, stepMs = 25) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

// sensors: { "CPU temperature": 52.25, "GPU2 usage": 40, ... } over the known machine's entries.
const entryArgs = (sensors) => Object.entries(sensors).map(([k, v]) => `${k}=${v}`);

export class DashboardRig {
  // afterburner: false starts the program with no Afterburner memory (setSensors makes it);
  // presentmon: false leaves PresentMon.exe out of its folder (addPresentMon puts it there).
  // lhmUrl: config.json's lhm_url (where the program looks for LibreHardwareMonitor's web server).
  constructor({ binary, dist, writer, sensors = {}, game = "Cyberpunk2077.exe", frameMs = 8.0, afterburner = true, presentmon = true, lhmUrl }) {
    this.afterburner = afterburner;
    this.writer = path.resolve(writer);
    this.sensors = { ...sensors };
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "zs-dashboard-"));
    this.app = path.join(this.dir, "app");
    this.work = path.join(this.dir, "work");
    this.home = path.join(this.dir, "home");
    for (const d of [this.app, this.work, this.home]) fs.mkdirSync(d);
    if (lhmUrl) {
      fs.mkdirSync(path.join(this.home, "ZelvaroServer"));
      fs.writeFileSync(path.join(this.home, "ZelvaroServer", "config.json"), JSON.stringify({ start_minimized: false, lhm_url: lhmUrl }));
    }
    // A copy of the program, so that its folder (the resource folder and the front-end's home)
    // is this one.
    this.binary = path.join(this.app, path.basename(binary));
    fs.copyFileSync(binary, this.binary);
    fs.chmodSync(this.binary, 0o755);
    fs.mkdirSync(path.join(this.app, "frontend"));
    fs.cpSync(dist, path.join(this.app, "frontend", "dist"), { recursive: true });
    if (presentmon) this.addPresentMon();
    this.setGame(game, frameMs);
    this.child = null;
    this.port = 0;
  }

  get url() {
    return `http://127.0.0.1:${this.port}/`;
  }

  get namesFile() {
    return path.join(this.work, "custom_game_names.json");
  }

  addPresentMon() {
    fs.writeFileSync(path.join(this.app, "PresentMon.exe"), FAKE_PRESENTMON, { mode: 0o755 });
  }

  setGame(executable, frameMs) {
    if (executable !== undefined) fs.writeFileSync(path.join(this.app, "game"), `${executable}\n`);
    if (frameMs !== undefined) fs.writeFileSync(path.join(this.app, "frametime"), `${frameMs}\n`);
  }

  async start() {
    if (!this.port) this.port = await freePort();
    const script = this.afterburner
      ? 'mount -t tmpfs tmpfs /dev/shm && "$0" "$@" && exec "$ZS_RIG_SERVER"'
      : 'mount -t tmpfs tmpfs /dev/shm && exec "$ZS_RIG_SERVER"';
    const child = spawn("unshare", ["-m", "--propagation", "private", "sh", "-c", script, this.writer, ...entryArgs(this.sensors)], {
      cwd: this.work,
      env: {
        PATH: process.env.PATH,
        HOME: this.home,
        LOCALAPPDATA: this.home,
        XDG_RUNTIME_DIR: this.home,
        LANG: "C",
        FPS_HOST: "127.0.0.1",
        FPS_PORT: String(this.port),
        ZS_MDNS: "off",  // no service record on the machine's network
        ZS_RIG_SERVER: this.binary,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.child = child;
    let out = "";
    child.stdout.on("data", (d) => { out += d; });
    child.stderr.on("data", (d) => { out += d; });
    this.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
    await until(`the program to listen (${out.slice(-300)})`, () => {
      if (child.exitCode !== null) throw new Error(`the program ended: ${out}`);
      return /listening on \S+:\d+/i.test(out);
    }, 15000);
  }

  // New Afterburner values, written into the running program's shared memory (made when the
  // program started without one).
  setSensors(sensors) {
    Object.assign(this.sensors, sensors);
    if (!this.child || this.child.exitCode !== null) return;
    // -r: the program's root folder as well; entering a mount namespace alone puts the writer at
    // that namespace's root, which is another folder when the tests run in a chroot.
    const r = spawnSync("nsenter", ["-t", String(this.child.pid), "-m", "-r", this.writer, ...entryArgs(this.sensors)], { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`mahm_fixture_writer: ${r.stderr}`);
  }

  async stop() {
    const child = this.child;
    if (!child) return;
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await this.exited;
    clearTimeout(timer);
    this.child = null;
  }

  async cleanup() {
    await this.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The machine of the screenshots and the measurements: a CPU and `count` GPUs with every
// Afterburner value, the GPUs a little apart from each other.
export function machineSensors(count) {
  const s = { "CPU temperature": 61.0, "CPU clock": 4875.0, "CPU power": 94.5 };
  for (let i = 1; i <= count; i++) {
    const k = i - 1;
    Object.assign(s, {
      [`GPU${i} usage`]: 97 - 9 * k,
      [`GPU${i} memory usage`]: 9216 - 1024 * k,
      [`GPU${i} temperature`]: 68 - 3 * k,
      [`GPU${i} core clock`]: 2730 - 60 * k,
      [`GPU${i} memory clock`]: 10501,
      [`GPU${i} fan speed`]: 58 - 4 * k,
      [`GPU${i} power`]: 318.5 - 40 * k,
    });
  }
  return s;
}

// Values that wander the way a game's do, step by step (deterministic).
export function wander(base, step, count) {
  const out = { ...base };
  const wave = (period, amp) => amp * Math.sin((2 * Math.PI * step) / period);
  out["CPU temperature"] = +(base["CPU temperature"] + wave(37, 4) + wave(9, 1.2)).toFixed(1);
  out["CPU power"] = +(base["CPU power"] + wave(23, 12) + wave(5, 3)).toFixed(1);
  for (let i = 1; i <= count; i++) {
    out[`GPU${i} usage`] = Math.max(0, Math.min(100, Math.round(base[`GPU${i} usage`] - 6 + wave(31 + i, 5) + wave(7, 2))));
    out[`GPU${i} temperature`] = Math.round(base[`GPU${i} temperature`] + wave(61 + 3 * i, 3) + wave(13, 1));
    out[`GPU${i} power`] = +(base[`GPU${i} power`] + wave(19 + i, 25) + wave(6, 6)).toFixed(1);
    out[`GPU${i} core clock`] = Math.round(base[`GPU${i} core clock`] + wave(17, 30));
  }
  return out;
}

// A frame time in ms around `ms`, wandering like a game's.
export function wanderFrame(ms, step) {
  const v = ms * (1 + 0.08 * Math.sin((2 * Math.PI * step) / 29) + 0.04 * Math.sin((2 * Math.PI * step) / 7) + (step % 53 === 0 ? 0.35 : 0));
  return +v.toFixed(2);
}
