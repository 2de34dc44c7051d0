// Idle cost of the server: RSS and CPU of the server process over a window with N websocket
// clients connected, and the time from start to the first snapshot a client receives.
//   node bench/idle_load.mjs [--binary build/default/zelvaro-server] [--clients 10] [--seconds 30]
//                            [--launcher tests/wine/wine-run --wine-dir DIR]
// With --launcher the binary is started through it (the Windows build under Wine: the launcher's
// session folder comes from --wine-dir); the process measured is then the launcher's descendant
// that runs the program (its name is the binary's file name), and the CPU of the session's
// wineserver over the same window is reported beside it.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { clientAddress } from "./load/lib.mjs";

const require = createRequire(new URL("../tests/interop/package.json", import.meta.url));
const { io } = require("socket.io-client");

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith("--") ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const binary = path.resolve(args.binary ?? "build/default/zelvaro-server");
const clients = Number(args.clients ?? 10);
const seconds = Number(args.seconds ?? 30);
const ticksPerSecond = 100; // USER_HZ on Linux
const launcher = args.launcher ? path.resolve(args.launcher) : null;
const wineDir = args["wine-dir"] ? path.resolve(args["wine-dir"]) : null;

const home = mkdtempSync(path.join(tmpdir(), "zs-bench-"));
const started = process.hrtime.bigint();
const child = spawn(launcher ?? binary, launcher ? [binary] : [], {
  env: { ...process.env, FPS_PORT: "0", FPS_HOST: "127.0.0.1", ZS_MDNS: "off", LOCALAPPDATA: home,
         XDG_RUNTIME_DIR: home, DISPLAY: "", ...(wineDir ? { ZS_WINE_DIR: wineDir } : {}) },
  stdio: ["ignore", "pipe", "inherit"],
});

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}
// Memory the process holds of its own (heap, stacks): shared library pages left out.
function anonKiB(pid) {
  const m = /^Anonymous:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
  return m ? Number(m[1]) : NaN;
}
function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

// The process that runs the program: the child itself, or the launcher's descendant whose name
// is the binary's file name (Linux keeps 15 characters of it).
function descendants(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch { /* gone */ }
  }
  const found = [];
  const walk = (p) => { for (const [c, pp] of parents) if (pp === p) { found.push(c); walk(c); } };
  walk(pid);
  return found;
}
function programPid() {
  if (!launcher) return child.pid;
  const name = path.basename(binary).slice(0, 15);
  for (const pid of descendants(child.pid)) {
    try { if (readFileSync(`/proc/${pid}/comm`, "utf8").trim() === name) return pid; } catch { /* gone */ }
  }
  throw new Error(`no process named ${name} under the launcher`);
}
const wineserverPid = wineDir ? Number(readFileSync(path.join(wineDir, "wineserver.pid"), "utf8")) : null;

let listeningMs = NaN;
let connectedMs = NaN;
const port = await new Promise((resolve, reject) => {
  let out = "";
  const timer = setTimeout(() => reject(new Error("server did not report its port")), 10000);
  child.stdout.on("data", (d) => {
    out += d;
    const m = /listening on \S+:(\d+)/i.exec(out);
    if (m) { clearTimeout(timer); listeningMs = Number(process.hrtime.bigint() - started) / 1e6; resolve(Number(m[1])); }
  });
  child.on("exit", (code) => reject(new Error(`server exited with ${code}`)));
});

const sockets = [];
const firstSnapshotMs = await new Promise((resolve) => {
  const s = io(`http://127.0.0.1:${port}`, { transports: ["websocket"], reconnection: false });
  sockets.push(s);
  s.once("connect", () => (connectedMs = Number(process.hrtime.bigint() - started) / 1e6));
  s.once("hardware_update", () => resolve(Number(process.hrtime.bigint() - started) / 1e6));
});
// Each from an address of its own, as from as many phones.
for (let i = 1; i < clients; i++) {
  sockets.push(io(`http://127.0.0.1:${port}`, { transports: ["websocket"], reconnection: false, localAddress: clientAddress(i) }));
}
let received = 0;
for (const s of sockets) s.on("hardware_update", () => received++);
await new Promise((r) => setTimeout(r, 2000)); // let every client settle

const measured = programPid();
const t0 = cpuTicks(measured);
const ws0 = wineserverPid ? cpuTicks(wineserverPid) : 0;
const w0 = process.hrtime.bigint();
received = 0;
let peakRss = 0;
for (let i = 0; i < seconds; i++) {
  await new Promise((r) => setTimeout(r, 1000));
  peakRss = Math.max(peakRss, rssKiB(measured));
}
const wall = Number(process.hrtime.bigint() - w0) / 1e9;
const cpuPercent = ((cpuTicks(measured) - t0) / ticksPerSecond / wall) * 100;
const wineserverPercent = wineserverPid ? ((cpuTicks(wineserverPid) - ws0) / ticksPerSecond / wall) * 100 : null;

const result = {
  clients, seconds: Math.round(wall * 10) / 10,
  listening_ms: Math.round(listeningMs),
  connected_ms: Math.round(connectedMs),
  first_snapshot_ms: Math.round(firstSnapshotMs),
  rss_mib: Math.round((rssKiB(measured) / 1024) * 100) / 100,
  peak_rss_mib: Math.round((peakRss / 1024) * 100) / 100,
  anonymous_mib: Math.round((anonKiB(measured) / 1024) * 100) / 100,
  cpu_percent_of_one_core: Math.round(cpuPercent * 1000) / 1000,
  ...(wineserverPercent !== null ? { wineserver_cpu_percent_of_one_core: Math.round(wineserverPercent * 1000) / 1000 } : {}),
  snapshots_per_client_per_second: Math.round((received / clients / wall) * 100) / 100,
};
console.log(JSON.stringify(result, null, 2));
for (const s of sockets) s.close();
if (measured !== child.pid) { try { process.kill(measured, "SIGTERM"); } catch { /* gone */ } }
child.kill("SIGTERM");
await new Promise((r) => child.on("exit", r));
rmSync(home, { recursive: true, force: true });
