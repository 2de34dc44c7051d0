// 500 slow-header connections (a request line, then one more header line every 10 s, never
// the blank line) held for 30 s, while a normal client is served: every 0.5 s a GET
// /api/server-info on a new connection and a Socket.IO `ping` acknowledgement on a websocket
// client connected before the attack.
//   node bench/load/slowloris.mjs [--binary build/default/zelvaro-server | --url ...]
//        [--connections 500] [--seconds 30] [--interval 10000]
// Pass: every probe answered within 100 ms, none failed, and the server alive.
import { createRequire } from "node:module";
import net from "node:net";
import { clientAddress, delay, finish, httpRequest, loadAverage, mib, nowMs, parseArgs, requireFdLimit, round, rssKiB, serverFromArgs, stats } from "./lib.mjs";

const require = createRequire(import.meta.url);
const { io } = require("socket.io-client");
const args = parseArgs({ binary: undefined, url: undefined, pid: undefined, connections: 500, seconds: 30, interval: 10000 });
requireFdLimit(args.connections + 100);
const server = await serverFromArgs(args, { nofile: 8192 });
const load = { before: loadAverage() };

const client = io(server.url, { transports: ["websocket"], reconnection: false });
await new Promise((resolve, reject) => { client.once("connect", resolve); client.once("connect_error", reject); });
let clientDisconnect = null;
client.on("disconnect", (reason) => (clientDisconnect = reason));

const t0 = nowMs();
const slow = [];
const closedAt = []; // closes by the server, in seconds from the start
let ending = false;
let connectErrors = 0;
for (let i = 0; i < args.connections; i++) {
  // From many addresses, as one may hold only 128 connections (per_address.mjs sends them from one).
  const sock = net.connect({ host: "127.0.0.1", port: server.port, localAddress: clientAddress(i) });
  const entry = { sock, closed: false, lines: 0 };
  sock.on("connect", () => sock.write(`GET /api/server-info HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n`));
  sock.on("error", (e) => { if (!sock.connecting) return; connectErrors++; });
  sock.on("close", () => { entry.closed = true; if (!ending) closedAt.push(nowMs() - t0); });
  sock.on("data", () => {});
  slow.push(entry);
  if (i % 50 === 49) await delay(10);
}
const drip = setInterval(() => {
  for (const e of slow) if (!e.closed) { e.sock.write(`X-Slow-${e.lines++}: ${"a".repeat(8)}\r\n`); }
}, args.interval);

const http = [];
const acks = [];
let httpErrors = 0, ackErrors = 0;
while (nowMs() - t0 < args.seconds * 1000) {
  const r = await httpRequest(server.port, { timeoutMs: 3000 });
  if (r.error || r.status !== 200) httpErrors++;
  else http.push(r.ms);
  const a = await new Promise((resolve) => {
    const s = nowMs();
    client.timeout(3000).emit("ping", (err, pong) => resolve(err || pong !== "pong" ? NaN : nowMs() - s));
  });
  Number.isNaN(a) ? ackErrors++ : acks.push(a);
  await delay(500);
}
clearInterval(drip);
const stillOpen = slow.filter((e) => !e.closed).length;
const rss = server.pid ? mib(rssKiB(server.pid)) : NaN;
const disconnectDuring = clientDisconnect;
ending = true;
for (const e of slow) e.sock.destroy();
client.close();
const alive = server.alive();
await server.stop();
load.after = loadAverage();

const httpStats = stats(http, 2);
const ackStats = stats(acks, 2);
finish({
  script: "slowloris",
  slow_connections: args.connections,
  slow_connect_errors: connectErrors,
  slow_still_open_at_end: stillOpen,
  slow_closed_by_server: closedAt.length,
  slow_closed_at_s: stats(closedAt.map((t) => t / 1000), 1),
  seconds: args.seconds,
  server_info_ms: httpStats,
  server_info_errors: httpErrors,
  ping_ack_ms: ackStats,
  ping_ack_errors: ackErrors,
  normal_client_disconnect: disconnectDuring,
  server_rss_mib: rss,
  server_alive: alive,
  load_average: load,
}, {
  server_info_within_100ms: http.length > 0 && httpStats.max <= 100 && httpErrors === 0,
  ping_ack_within_100ms: acks.length > 0 && ackStats.max <= 100 && ackErrors === 0 && disconnectDuring === null,
  server_alive: alive,
});
