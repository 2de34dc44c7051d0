// 1000 websocket clients held for the whole run while new connections come and go at 500 per
// second for 60 s: half through the official client (connect, then a clean close), half on a
// bare TCP socket (WebSocket handshake, Socket.IO CONNECT, then a TCP reset). Figures: snapshot
// delivery rate per held client, server RSS and CPU, HTTP answer time during the churn,
// errors, and whether the client count comes back to 0 afterwards.
//   ulimit -n 8192   # Node needs about 2500 descriptors (the server's limit is set by the script)
//   node bench/load/churn.mjs [--binary build/default/zelvaro-server | --url http://127.0.0.1:8000 --pid N]
//        [--clients 1000] [--rate 500] [--seconds 60] [--lifetime 1000] [--workers 6]
// Pass: no held client dropped, each received at least 1.5 snapshots/s, at most 1 % of the
// churn connections failed, GET /api/server-info p99 under 100 ms, client count back to 0 and
// the server alive.
import { ClientPool, runChurn } from "./client_pool.mjs";
import { clientCount, cpuMeter, delay, finish, httpRequest, loadAverage, mib, parseArgs, requireFdLimit, round, rssKiB, serverFromArgs, stats } from "./lib.mjs";

const args = parseArgs({ binary: undefined, url: undefined, pid: undefined, clients: 1000, rate: 500, seconds: 60, lifetime: 1000, workers: 6, nofile: 8192 });
requireFdLimit(args.clients + args.rate * (args.lifetime / 1000 + 2) + 200);

const server = await serverFromArgs(args, { nofile: args.nofile });
const load = { before: loadAverage() };
const rss = { start_mib: server.pid ? mib(rssKiB(server.pid)) : NaN, peak_mib: 0 };

const pool = new ClientPool(server.url, args.clients, { workers: args.workers });
const ready = await pool.ready();
await delay(2000);
rss.held_clients_mib = server.pid ? mib(rssKiB(server.pid)) : NaN;
const cpu = server.pid ? cpuMeter(server.pid) : null;
pool.record();
const recordStart = Date.now();

const probes = [];
let probeErrors = 0;
let sampling = true;
const sampler = (async () => {
  while (sampling) {
    const r = await httpRequest(server.port, { timeoutMs: 5000 });
    if (r.error || r.status !== 200) probeErrors++;
    else probes.push(r.ms);
    if (server.pid) rss.peak_mib = Math.max(rss.peak_mib, mib(rssKiB(server.pid)));
    await delay(500);
  }
})();

const churn = await runChurn({ port: server.port, url: server.url, rate: args.rate, seconds: args.seconds, lifetimeMs: args.lifetime, maxInFlight: 4000 });
sampling = false;
await sampler;
const cpuPercent = cpu ? cpu.read() : NaN;
const rep = await pool.report();
const window = (Date.now() - recordStart) / 1000;
const countDuring = await clientCount(server.port);
await pool.close();

// The count of connected clients must come back to 0 once everything is closed.
let countAfter = NaN;
const closeStart = Date.now();
while (Date.now() - closeStart < 15000) {
  countAfter = await clientCount(server.port);
  if (countAfter === 0) break;
  await delay(250);
}
const backToZeroMs = countAfter === 0 ? Date.now() - closeStart : NaN;
await delay(1000);
rss.end_mib = server.pid ? mib(rssKiB(server.pid)) : NaN;
const alive = server.alive();
await server.stop();
load.after = loadAverage();

const perClient = rep.received.map((c) => c / window);
const failedRatio = churn.started ? churn.failed / churn.started : 1;
const summary = {
  script: "churn",
  held_clients: args.clients,
  held_connected: ready.connected,
  held_connect_errors: ready.connectErrors,
  held_disconnects: rep.disconnects,
  client_count_during: countDuring,
  churn: { rate_per_s: args.rate, seconds: args.seconds, lifetime_ms: args.lifetime, ...churn },
  snapshots_per_held_client_per_s: stats(perClient, 2),
  server_info_ms: stats(probes, 2),
  server_info_errors: probeErrors,
  server_cpu_percent_of_one_core: cpuPercent,
  server_rss: rss,
  client_count_after: countAfter,
  back_to_zero_ms: backToZeroMs,
  server_alive: alive,
  load_average: load,
};
finish(summary, {
  held_clients_all_connected: ready.connected === args.clients && Object.keys(rep.disconnects).length === 0,
  delivery_rate: perClient.length > 0 && Math.min(...perClient) >= 1.5,
  churn_failures_under_1pct: failedRatio <= 0.01,
  server_info_p99_under_100ms: probes.length > 0 && stats(probes).p99 < 100 && probeErrors === 0,
  client_count_back_to_0: countAfter === 0,
  server_alive: alive,
});
