// One client that stops reading, beside 100 normal ones. Two phases on one server: A, the 100
// normal clients alone; B, the same clients plus a bare TCP WebSocket client that joins, stops
// reading and asks for `request_data` in bursts (replies that must arrive, so they pile up in
// its queue; the periodic snapshots alone are replaced in the queue and never fill it).
// Figures: the normal clients' delivery spread and rate in A and B, and when and how the stuck
// client was dropped (time from its first request to the client count falling back, bytes the
// server had written to it, the close code it got).
//   node bench/load/stuck_client.mjs [--binary build/default/zelvaro-server] [--clients 100]
//        [--seconds 15] [--burst 250] [--max-requests 40000]
// Pass: no normal client dropped, their rate and spread in B as in A (rate within 0.2/s,
// spread p99 within 1.5x + 5 ms), and the stuck client dropped within 10 s of its first
// request, long before the ping timeout (45 s) would.
import { ClientPool, deliverySpread } from "./client_pool.mjs";
import { RawWs, clientCount, delay, finish, loadAverage, nowMs, parseArgs, requireFdLimit, round, serverFromArgs, stats } from "./lib.mjs";

const args = parseArgs({ binary: undefined, url: undefined, pid: undefined, clients: 100, seconds: 15, burst: 250, "max-requests": 40000, workers: 4 });
requireFdLimit(args.clients + 100);
const server = await serverFromArgs(args, { nofile: 8192 });
const load = { before: loadAverage() };

const pool = new ClientPool(server.url, args.clients, { workers: args.workers });
const ready = await pool.ready();
await delay(2000);

async function phase(during) {
  pool.record();
  const t0 = Date.now();
  const extra = during ? during() : null;
  await delay(args.seconds * 1000);
  const rep = await pool.report();
  const window = (Date.now() - t0) / 1000;
  const spread = deliverySpread(rep.arrivals, args.clients);
  return {
    extra: await extra,
    figures: {
      rounds: spread.rounds,
      complete_rounds: spread.complete,
      spread_ms: stats(spread.spreads, 2),
      snapshots_per_client_per_s: stats(rep.received.map((c) => c / window), 2),
      normal_connected: rep.connected,
      normal_disconnects: rep.disconnects,
    },
  };
}

async function stuckClient() {
  const ws = await RawWs.connect(server.port);
  await ws.join();
  const baseline = await clientCount(server.port);
  ws.stopReading();
  const t0 = nowMs();
  let sent = 0;
  let droppedMs = NaN;
  // Bursts of request_data until the server drops the session (the count falls back) or the bound.
  const poll = (async () => {
    while (nowMs() - t0 < args.seconds * 1000 - 1000) {
      const n = await clientCount(server.port);
      if (n < baseline) { droppedMs = nowMs() - t0; return; }
      await delay(100);
    }
  })();
  while (Number.isNaN(droppedMs) && sent < args["max-requests"] && nowMs() - t0 < args.seconds * 1000 - 1000) {
    for (let i = 0; i < args.burst && sent < args["max-requests"]; i++, sent++) ws.send('42["request_data"]');
    await delay(50);
  }
  await poll;
  // Read what the server had queued in the socket, up to its close (or 3 s).
  ws.resumeReading();
  await Promise.race([ws.closed, delay(3000)]);
  const out = {
    requests_sent: sent,
    dropped: !Number.isNaN(droppedMs),
    dropped_after_ms: round(droppedMs, 0),
    replies_received: ws.messages.filter((m) => m.startsWith('42["hardware_update"')).length,
    bytes_received: ws.bytesIn,
    close_frame_code: ws.closeCode ?? null,
    tcp_closed_by_server: ws.ended,
  };
  ws.destroy();
  return out;
}

const a = await phase(null);
const b = await phase(stuckClient);
await pool.close();
const alive = server.alive();
await server.stop();
load.after = loadAverage();

const A = a.figures;
const B = b.figures;
finish({ script: "stuck_client", clients: args.clients, connected: ready.connected, seconds_per_phase: args.seconds,
         without_stuck: A, with_stuck: B, stuck: b.extra, server_alive: alive, load_average: load }, {
  normal_clients_kept: ready.connected === args.clients && Object.keys(A.normal_disconnects).length === 0 && Object.keys(B.normal_disconnects).length === 0,
  rate_unchanged: B.snapshots_per_client_per_s.min >= A.snapshots_per_client_per_s.min - 0.2,
  spread_unchanged: B.spread_ms.p99 <= A.spread_ms.p99 * 1.5 + 5,
  stuck_dropped_at_queue_bound: b.extra.dropped && b.extra.dropped_after_ms <= 10000,
  server_alive: alive,
});
