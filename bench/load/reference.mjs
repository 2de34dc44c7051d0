// Side by side in one run: the server and a reference (npm socket.io 4.8.x broadcasting a
// payload of the same size and shape every 0.5 s, reference_server.mjs), each with N websocket
// clients of the official client. Figures per server, N and scenario: delivery spread of a
// broadcast (first to last client receiving it) p50/p99, the broadcast period, server CPU (from
// /proc/<pid>/stat) and RSS, and Socket.IO ping ack latency. Scenarios: "quiet" (the clients
// only listen) and "ping" (every client also asks for a `ping` ack once a second, so that small
// frames meet the broadcast on one connection). Then, with one client, the round trip of 100
// `request_data` with an acknowledgement (the snapshot and the ack leave back to back).
//   node bench/load/reference.mjs [--binary build/default/zelvaro-server] [--clients 100,1000]
//        [--scenarios quiet,ping] [--seconds 20] [--workers 6]
// Both servers run and are measured at the same time, each with its own N clients (the load
// generator's worker threads: --workers per server), so the machine's load falls on both alike.
// Pass: at every N and scenario our spread p99 is within 1.25x (+2 ms) of the reference's and
// our clients received at least 95 % of the broadcast rounds completely; our request_data round
// trip p99 within 1.25x (+2 ms) of the reference's.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { ClientPool, deliverySpread } from "./client_pool.mjs";
import { BENCH_DIR, RawWs, cpuMeter, delay, finish, loadAverage, mib, nowMs, parseArgs, requireFdLimit, round, rssKiB, startServer, stats } from "./lib.mjs";

const require = createRequire(import.meta.url);
const { io } = require("socket.io-client");
const args = parseArgs({ binary: undefined, clients: "100,1000", scenarios: "quiet,ping", seconds: 20, workers: 6, settle: 3 });
const scenarios = String(args.scenarios).split(",");
const counts = String(args.clients).split(",").map(Number);
requireFdLimit(2 * Math.max(...counts) + 200);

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

// Both servers at once, each with its own N clients, recorded over the same window: the
// machine's load and the load generator's work fall on both alike.
async function measureBoth(n, scenario) {
  const servers = [ours, ref];
  const pools = servers.map((server) => new ClientPool(server.url, n, { workers: Math.min(args.workers, n) }));
  const ready = await Promise.all(pools.map((p) => p.ready()));
  await delay(args.settle * 1000);
  const cpus = servers.map((server) => cpuMeter(server.pid));
  for (const p of pools) p.record({ pingEveryMs: scenario === "ping" ? 1000 : 0 });
  await delay(args.seconds * 1000);
  const reps = await Promise.all(pools.map((p) => p.report()));
  const cpuPercent = cpus.map((c) => c.read());
  const pings = scenario === "ping" ? reps.map((r) => r.pingTimes) : await Promise.all(pools.map((p) => p.ping(16)));
  const rss = servers.map((server) => rssKiB(server.pid));
  await Promise.all(pools.map((p) => p.close()));
  await delay(2000);
  return servers.map((server, i) => {
    const rep = reps[i];
    const spread = deliverySpread(rep.arrivals, n);
    return {
      scenario,
      clients: n,
      connected: ready[i].connected,
      connect_errors: ready[i].connectErrors,
      disconnects_during_run: rep.disconnects,
      rounds: spread.rounds,
      complete_rounds: spread.complete,
      spread_ms: stats(spread.spreads, 2),
      period_ms: stats(spread.periods, 1),
      snapshots_per_client_per_s: stats(rep.received.map((c) => c / args.seconds), 2),
      ping_ack_ms: stats(pings[i].filter(Number.isFinite), 2),
      ping_errors: rep.pingErrors,
      cpu_percent_of_one_core: cpuPercent[i],
      rss_mib: mib(rss[i]),
      payload_bytes: JSON.stringify(template).length,
    };
  });
}

// One client, `request_data` with an ack, one at a time: time to the ack, which leaves right
// behind the on-request snapshot.
async function requestData(server, count = 100) {
  const s = io(server.url, { transports: ["websocket"], reconnection: false, forceNew: true });
  await new Promise((resolve) => s.once("connect", resolve));
  await delay(500);
  const times = [];
  for (let i = 0; i < count; i++) {
    const t0 = nowMs();
    const ok = await new Promise((resolve) => s.timeout(5000).emit("request_data", (err) => resolve(!err)));
    if (ok) times.push(nowMs() - t0);
    await delay(20 + Math.random() * 30);
  }
  s.close();
  return { requests: count, acked: times.length, round_trip_ms: stats(times, 2) };
}

const results = [];
const checks = {};
const requestDataResults = {};
const load = { before: loadAverage() };
try {
  for (const n of counts) {
    for (const scenario of scenarios) {
      const [a, b] = await measureBoth(n, scenario);
      results.push({ server: "ours", ...a }, { server: "reference", ...b });
      checks[`spread_p99_within_reference_N${n}_${scenario}`] = a.spread_ms.p99 <= b.spread_ms.p99 * 1.25 + 2;
      checks[`complete_rounds_N${n}_${scenario}`] = a.rounds > 0 && a.complete_rounds / a.rounds >= 0.95;
    }
  }
  requestDataResults.ours = await requestData(ours);
  requestDataResults.reference = await requestData(ref);
  checks.request_data_round_trip_p99_within_reference =
    requestDataResults.ours.round_trip_ms.p99 <= requestDataResults.reference.round_trip_ms.p99 * 1.25 + 2;
} finally {
  await ours.stop();
  await ref.stop();
  rmSync(dir, { recursive: true, force: true });
}
load.after = loadAverage();
console.error("server     scenario     N   spread p50/p99 ms   period p50 ms  CPU %  RSS MiB  ping p50/p99 ms");
for (const r of results) {
  console.error(`${r.server.padEnd(10)} ${r.scenario.padEnd(6)} ${String(r.clients).padStart(5)}  ${String(r.spread_ms.p50).padStart(8)} / ${String(r.spread_ms.p99).padEnd(8)} ${String(r.period_ms.p50).padStart(8)}     ${String(r.cpu_percent_of_one_core).padStart(6)}  ${String(r.rss_mib).padStart(6)}   ${r.ping_ack_ms.p50} / ${r.ping_ack_ms.p99}`);
}
for (const [name, r] of Object.entries(requestDataResults)) {
  console.error(`request_data round trip, ${name}: p50 ${r.round_trip_ms.p50} ms, p99 ${r.round_trip_ms.p99} ms`);
}
finish({ script: "reference", seconds_per_measure: args.seconds, load_average: load, results, request_data_n1: requestDataResults }, checks);
