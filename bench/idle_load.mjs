// Idle cost of the server: RSS and CPU of the server process over a window with N websocket
// clients connected, and the time from start to the first snapshot a client receives.
//   node bench/idle_load.mjs [--binary build/default/zelvaro-server] [--clients 10] [--seconds 30]
import { spawn } from "node:child_process";
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";

const require = createRequire(new URL("../tests/interop/package.json", import.meta.url));
const { io } = require("socket.io-client");

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith("--") ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const binary = path.resolve(args.binary ?? "build/default/zelvaro-server");
const clients = Number(args.clients ?? 10);
const seconds = Number(args.seconds ?? 30);
const ticksPerSecond = 100; // USER_HZ on Linux

const home = mkdtempSync(path.join(tmpdir(), "zs-bench-"));
const started = process.hrtime.bigint();
const child = spawn(binary, [], {
  env: { ...process.env, FPS_PORT: "0", FPS_HOST: "127.0.0.1", LOCALAPPDATA: home,
         XDG_RUNTIME_DIR: home, DISPLAY: "" },
  stdio: ["ignore", "pipe", "inherit"],
});

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}
function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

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
for (let i = 1; i < clients; i++) {
  sockets.push(io(`http://127.0.0.1:${port}`, { transports: ["websocket"], reconnection: false }));
}
let received = 0;
for (const s of sockets) s.on("hardware_update", () => received++);
await new Promise((r) => setTimeout(r, 2000)); // let every client settle

const t0 = cpuTicks(child.pid);
const w0 = process.hrtime.bigint();
received = 0;
let peakRss = 0;
for (let i = 0; i < seconds; i++) {
  await new Promise((r) => setTimeout(r, 1000));
  peakRss = Math.max(peakRss, rssKiB(child.pid));
}
const wall = Number(process.hrtime.bigint() - w0) / 1e9;
const cpuPercent = ((cpuTicks(child.pid) - t0) / ticksPerSecond / wall) * 100;

const result = {
  clients, seconds: Math.round(wall * 10) / 10,
  listening_ms: Math.round(listeningMs),
  connected_ms: Math.round(connectedMs),
  first_snapshot_ms: Math.round(firstSnapshotMs),
  rss_mib: Math.round((rssKiB(child.pid) / 1024) * 100) / 100,
  peak_rss_mib: Math.round((peakRss / 1024) * 100) / 100,
  cpu_percent_of_one_core: Math.round(cpuPercent * 1000) / 1000,
  snapshots_per_client_per_second: Math.round((received / clients / wall) * 100) / 100,
};
console.log(JSON.stringify(result, null, 2));
for (const s of sockets) s.close();
child.kill("SIGTERM");
await new Promise((r) => child.on("exit", r));
rmSync(home, { recursive: true, force: true });
