// Side by side in one run: the server and a reference (npm socket.io 4.8.x broadcasting a
// payload of the same size and shape every 0.5 s, reference_server.mjs), each with N websocket
// clients of the official client. Figures per server and N: delivery spread of a broadcast
// (first to last client receiving it) p50/p99, the broadcast period, server CPU (from
// /proc/<pid>/stat) and RSS, and Socket.IO ping ack latency.
//   node bench/load/reference.mjs [--binary build/default/zelvaro-server] [--clients 100,1000]
//        [--seconds 20] [--workers 8]
// Pass: at every N our spread p99 is within 1.25x (+2 ms) of the reference's, and our clients
// received at least 95 % of the broadcast rounds completely.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { ClientPool, deliverySpread } from "./client_pool.mjs";
import { BENCH_DIR, RawWs, cpuMeter, delay, finish, loadAverage, mib, parseArgs, requireFdLimit, round, rssKiB, startServer, stats } from "./lib.mjs";

const args = parseArgs({ binary: undefined, clients: "100,1000", seconds: 20, workers: 8, settle: 3 });
const counts = String(args.clients).split(",").map(Number);
requireFdLimit(Math.max(...counts) + 200);

const ours = await startServer({ binary: args.binary && path.resolve(args.binary), nofile: 8192 });
// The reference broadcasts what our server sends, so both carry the same bytes but a sequence.
const probe = await RawWs.connect(ours.port);
await probe.join();
const first = await probe.waitFor((t) => t.startsWith('42["hardware_update"'));
probe.destroy();
const template = JSON.parse(first.slice(2))[1];
const dir = mkdtempSync(path.join(tmpdir(), "zs-ref-"));
writeFileSync(path.join(dir, "payload.json"), JSON.stringify(template));
const ref = await startServer({ command: [process.execPath, path.join(BENCH_DIR, "load/reference_server.mjs"), path.join(dir, "payload.json")], nofile: 8192 });

async function measure(server, n) {
  const pool = new ClientPool(server.url, n, { workers: Math.min(args.workers, n) });
  const ready = await pool.ready();
  await delay(args.settle * 1000);
  const cpu = cpuMeter(server.pid);
  pool.record();
  await delay(args.seconds * 1000);
  const pings = [];
  for (let i = 0; i < 3; i++) pings.push(...(await pool.ping(16)));
  const rep = await pool.report();
  const cpuPercent = cpu.read();
  const rss = rssKiB(server.pid);
  await pool.close();
  await delay(2000);
  const spread = deliverySpread(rep.arrivals, n);
  const perClient = rep.received.map((c) => c / args.seconds);
  return {
    clients: n,
    connected: ready.connected,
    connect_errors: ready.connectErrors,
    disconnects_during_run: rep.disconnects,
    rounds: spread.rounds,
    complete_rounds: spread.complete,
    spread_ms: stats(spread.spreads, 2),
    period_ms: stats(spread.periods, 1),
    snapshots_per_client_per_s: stats(perClient, 2),
    ping_ack_ms: stats(pings.filter(Number.isFinite), 2),
    cpu_percent_of_one_core: cpuPercent,
    rss_mib: mib(rss),
    payload_bytes: JSON.stringify(template).length,
  };
}

const results = [];
const checks = {};
const load = { before: loadAverage() };
try {
  for (const n of counts) {
    const a = await measure(ours, n);
    const b = await measure(ref, n);
    results.push({ server: "ours", ...a }, { server: "reference", ...b });
    checks[`spread_p99_within_reference_N${n}`] = a.spread_ms.p99 <= b.spread_ms.p99 * 1.25 + 2;
    checks[`complete_rounds_N${n}`] = a.rounds > 0 && a.complete_rounds / a.rounds >= 0.95;
  }
} finally {
  await ours.stop();
  await ref.stop();
  rmSync(dir, { recursive: true, force: true });
}
load.after = loadAverage();
console.error("server     N     spread p50/p99 ms   period p50 ms  CPU %  RSS MiB  ping p50/p99 ms");
for (const r of results) {
  console.error(`${r.server.padEnd(10)} ${String(r.clients).padStart(5)}  ${String(r.spread_ms.p50).padStart(8)} / ${String(r.spread_ms.p99).padEnd(8)} ${String(r.period_ms.p50).padStart(8)}     ${String(r.cpu_percent_of_one_core).padStart(6)}  ${String(r.rss_mib).padStart(6)}   ${r.ping_ack_ms.p50} / ${r.ping_ack_ms.p99}`);
}
finish({ script: "reference", seconds_per_measure: args.seconds, load_average: load, results }, checks);
