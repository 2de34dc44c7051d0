// The event loop's longest stall per emission with nvidia-smi present. A stand-in nvidia-smi
// (a shell script first on the server's PATH) answers one GPU line after --delay ms. A probe
// keeps one GET /api/server-info in flight at all times on a keep-alive connection (the next
// 2 ms after each answer); a websocket client only notes when each `hardware_update` arrives.
// The longest answer time inside each interval between two snapshots is that emission's stall.
// (The probe has a connection of its own: a Socket.IO ping ack on the snapshot's connection
// would also measure the wait of a small frame behind another one, not the loop.)
// Two runs: without nvidia-smi, then with the stand-in.
//   node bench/load/nvidia_stall.mjs [--binary build/default/zelvaro-server] [--delay 150]
//        [--seconds 10]
// Pass: with the stand-in, no emission's stall over 20 ms (nvidia-smi not run on the event loop)
// and the snapshots carry its GPU record.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { delay, finish, loadAverage, nowMs, parseArgs, round, startServer, stats } from "./lib.mjs";

const require = createRequire(import.meta.url);
const { io } = require("socket.io-client");
const args = parseArgs({ binary: undefined, delay: 150, seconds: 10 });
const binary = args.binary && path.resolve(args.binary);

const bin = mkdtempSync(path.join(tmpdir(), "zs-nvsmi-"));
writeFileSync(path.join(bin, "nvidia-smi"),
  `#!/bin/sh\nsleep ${args.delay / 1000}\necho "0, Stand-in GPU, 37, 1024, 8192, 55, 1800, 120.50, 40"\n`);
chmodSync(path.join(bin, "nvidia-smi"), 0o755);

async function run(withProgram) {
  const env = withProgram ? { PATH: `${bin}:${process.env.PATH}` } : {};
  const server = await startServer({ binary, env });
  const s = io(server.url, { transports: ["websocket"], reconnection: false });
  await new Promise((resolve) => s.once("connect", resolve));
  await delay(1000);
  const updates = [];
  const acks = []; // [sent, latency]
  let gpuRecords = 0;
  s.on("hardware_update", (p) => { updates.push(nowMs()); if (p?.gpus?.length) gpuRecords++; });
  const probe = net.connect({ host: "127.0.0.1", port: server.port });
  probe.setNoDelay(true);
  await new Promise((resolve) => probe.once("connect", resolve));
  let buf = Buffer.alloc(0);
  let answered = null;
  probe.on("data", (d) => {
    buf = Buffer.concat([buf, d]);
    const end = buf.indexOf("\r\n\r\n");
    if (end < 0) return;
    const len = Number(/\r\ncontent-length:\s*(\d+)/i.exec(buf.subarray(0, end).toString("latin1"))?.[1] ?? 0);
    if (buf.length < end + 4 + len) return;
    buf = buf.subarray(end + 4 + len);
    answered?.();
  });
  const request = `GET /api/server-info HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`;
  const t0 = nowMs();
  while (nowMs() - t0 < args.seconds * 1000 && !probe.destroyed) {
    const sent = nowMs();
    const ok = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 5000);
      answered = () => { clearTimeout(timer); resolve(true); };
      probe.write(request);
    });
    if (ok) acks.push([sent, nowMs() - sent]);
    await delay(2);
  }
  probe.destroy();
  s.close();
  await server.stop();
  // Longest ack per emission interval.
  const perEmission = [];
  for (let i = 1; i < updates.length; i++) {
    const inside = acks.filter(([t]) => t >= updates[i - 1] && t < updates[i]).map(([, l]) => l);
    if (inside.length) perEmission.push(Math.max(...inside));
  }
  const gaps = updates.slice(1).map((t, i) => t - updates[i]);
  return {
    nvidia_smi: withProgram ? `stand-in, answers after ${args.delay} ms` : "absent",
    emissions: updates.length,
    snapshots_with_gpu: gpuRecords,
    probes: acks.length,
    stall_per_emission_ms: stats(perEmission, 1),
    probe_answer_ms: stats(acks.map(([, l]) => l), 2),
    emission_gap_ms: stats(gaps, 1),
  };
}

const load = { before: loadAverage() };
const without = await run(false);
const withProgram = await run(true);
rmSync(bin, { recursive: true, force: true });
load.after = loadAverage();
finish({ script: "nvidia_stall", without_nvidia_smi: without, with_nvidia_smi: withProgram, load_average: load }, {
  stand_in_was_used: withProgram.snapshots_with_gpu > 0,
  longest_stall_per_emission_under_20ms: withProgram.stall_per_emission_ms.max <= 20,
});
