// Binary packets that never complete: --sessions WebSocket sessions (Engine.IO 4) from
// --addresses source addresses 127.0.0.10, .11, ... each join "/", announce a binary event of
// --announce attachments and send --send of them, --size bytes each, then stay. A Socket.IO
// client on 127.0.0.200 listens to hardware_update throughout. The server's RSS is sampled
// every 100 ms; --as N runs it under `prlimit --as=N` (MiB of address space), where running out
// of memory shows as "Server Thread Failed" in its log and a port that no longer answers.
//   node bench/load/attachments.mjs [--binary build/default/zelvaro-server] [--sessions 250]
//        [--addresses 16] [--announce 10] [--send 9] [--size 999000] [--parallel 25]
//        [--rate 100] [--hold 3] [--as 0] [--placed 0]
// --placed N sends instead, from one session, a binary event naming one attachment of --size
// bytes N times (15 000 fill the payload limit): a server that copies the attachment into
// every place needs N times its size.
// Handshakes are paced at --rate per second in all (the addresses take turns), at most
// --parallel sessions send at once; after the last one the sessions are held --hold seconds.
// Pass: the process alive and its port answering GET /api/server-info, no "Server Thread
// Failed" in its log, every attacking session closed by the server, peak RSS growth under
// 128 MiB, and the listener connected throughout with no hardware_update gap over 1 s.
import { createRequire } from "node:module";
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { DEFAULT_BINARY, RawWs, delay, finish, httpRequest, loadAverage, mib, nowMs, parseArgs, requireFdLimit, round, rssKiB, startServer } from "./lib.mjs";

const require = createRequire(import.meta.url);
const { io } = require("socket.io-client");
const args = parseArgs({ binary: undefined, sessions: 250, addresses: 16, announce: 10, send: 9, size: 999000, parallel: 25, rate: 100, hold: 3, as: 0, placed: 0 });
requireFdLimit(args.sessions + 100);
const binary = path.resolve(args.binary ?? DEFAULT_BINARY);

// A raw WebSocket session from `localAddress` (lib's RawWs on a socket of our own).
function connectFrom(port, localAddress, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const sock = net.connect({ host: "127.0.0.1", port, localAddress });
    const ws = new RawWs(sock);
    const timer = setTimeout(() => { sock.destroy(); reject(new Error("websocket handshake timeout")); }, timeoutMs);
    sock.on("error", (e) => { clearTimeout(timer); reject(e); });
    sock.on("connect", () => {
      sock.setNoDelay(true);
      sock.write(`GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
                 `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    ws.onHandshake = (ok, head) => {
      clearTimeout(timer);
      ok ? resolve(ws) : (sock.destroy(), reject(new Error(`websocket refused: ${head.split("\r\n")[0]}`)));
    };
  });
}

const announcement = (count) =>
  `45${count}-["upload",${Array.from({ length: count }, (_, i) => `{"_placeholder":true,"num":${i}}`).join(",")}]`;

// Writes one binary frame and waits until the socket took it: "sent", "closed" when the server
// closed, "stalled" when the server read nothing of it for 5 s.
function sendBinary(ws, bytes) {
  if (ws.sock.destroyed || ws.ended) return Promise.resolve("closed");
  const flushed = ws._frame(2, bytes);
  if (flushed) return Promise.resolve("sent");
  return new Promise((resolve) => {
    const done = (how) => { clearTimeout(timer); ws.sock.off("drain", onDrain); ws.sock.off("close", onClose); resolve(how); };
    const onDrain = () => done("sent");
    const onClose = () => done("closed");
    const timer = setTimeout(() => done("stalled"), 5000);
    ws.sock.on("drain", onDrain);
    ws.sock.on("close", onClose);
  });
}

function logOf(home) {
  const file = path.join(home, "ZelvaroServer", "server_debug.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

const command = args.as > 0 ? ["prlimit", `--as=${args.as * 1024 * 1024}`, binary] : [binary];
const server = await startServer({ binary, command });
const load0 = loadAverage();
const rss0 = rssKiB(server.pid);
let peak = rss0;
const sampler = setInterval(() => { const r = rssKiB(server.pid); if (r > peak) peak = r; }, 100);

const listener = { updates: 0, maxGapMs: 0, last: undefined, disconnects: [] };
const phone = io(server.url, { reconnection: false, forceNew: true, transports: ["websocket"], localAddress: "127.0.0.200" });
phone.on("hardware_update", () => {
  const t = nowMs();
  if (listener.last !== undefined) listener.maxGapMs = Math.max(listener.maxGapMs, t - listener.last);
  listener.last = t;
  listener.updates++;
});
phone.on("disconnect", (r) => listener.disconnects.push(r));
await new Promise((resolve, reject) => { phone.once("connect", resolve); phone.once("connect_error", reject); });
const t0 = nowMs();
for (let i = 0; i < 50 && listener.updates === 0; i++) await delay(100);

const payload = Buffer.alloc(args.size, 0xab);
const sessions = [];
const failures = [];
let active = 0;
const started = [];
const placed = args.placed > 0 ? { answer: null } : null;
if (placed) {
  const ws = await connectFrom(server.port, "127.0.0.10");
  await ws.join();
  ws.send(`451-7["ping"${',{"_placeholder":true,"num":0}'.repeat(args.placed)}]`);
  await sendBinary(ws, Buffer.alloc(Math.min(args.size, 500_000), 0xab));
  const reply = await ws.waitFor((t) => t === "1" || t.startsWith("437"), 20000).catch(() => null);
  placed.answer = reply ?? (ws.ended ? "connection dropped" : "none within 20 s");
  sessions.push({ from: "127.0.0.10", joined: true, sent: 1, ws });
}
for (let i = 0; i < (placed ? 0 : args.sessions); i++) {
  while (active >= args.parallel) await delay(5);
  const due = t0 + (i * 1000) / args.rate;
  if (nowMs() < due) await delay(due - nowMs());
  active++;
  started.push((async () => {
    const from = `127.0.0.${10 + (i % args.addresses)}`;
    const entry = { from, joined: false, sent: 0, closedByServer: false };
    sessions.push(entry);
    try {
      const ws = await connectFrom(server.port, from);
      entry.ws = ws;
      await ws.join();
      entry.joined = true;
      ws.send(announcement(args.announce));
      for (let k = 0; k < args.send; k++) {
        const how = await sendBinary(ws, payload);
        if (how === "stalled") entry.stalled = true;
        if (how !== "sent") break;
        entry.sent++;
      }
    } catch (e) {
      failures.push(`${from}: ${e.message}`);
    } finally {
      active--;
    }
  })());
}
await Promise.all(started);
const sendEnd = nowMs();
await delay(args.hold * 1000);
for (const s of sessions) s.closedByServer = !!s.ws && (s.ws.ended || s.ws.closeCode !== undefined);
const rssHeld = rssKiB(server.pid);
clearInterval(sampler);

const info = server.alive() ? await httpRequest(server.port, { timeoutMs: 3000 }) : { error: "process gone" };
const log = logOf(server.home);
const threadFailed = /Server Thread Failed/.test(log);
const gap = Math.max(listener.maxGapMs, listener.last === undefined ? Infinity : nowMs() - listener.last);
const listenerDisconnects = [...listener.disconnects];
phone.close();
for (const s of sessions) s.ws?.destroy();
const alive = server.alive();
const exitInfo = server.exitInfo();
await server.stop();

const joined = sessions.filter((s) => s.joined).length;
const closed = sessions.filter((s) => s.closedByServer).length;
const summary = {
  binary,
  address_space_limit_mib: args.as || null,
  sessions: args.sessions,
  addresses: args.addresses,
  attack: placed ? `one attachment of ${Math.min(args.size, 500_000)} B named ${args.placed} times` : `${args.announce} attachments announced, ${args.send} of ${args.size} B sent`,
  ...(placed ? { placed_answer: placed.answer, exit: exitInfo } : {}),
  joined,
  attachments_sent: sessions.reduce((n, s) => n + s.sent, 0),
  closed_by_server: closed,
  stalled: sessions.filter((s) => s.stalled).length,
  send_seconds: round((sendEnd - t0) / 1000, 1),
  rss_mib: { before: mib(rss0), peak: mib(peak), held: mib(rssHeld), peak_growth: mib(peak - rss0) },
  process_alive: alive,
  port_answers: info.status === 200,
  server_thread_failed_logged: threadFailed,
  log_tail: log.split("\n").filter(Boolean).slice(-2).map((l) => l.slice(0, 200)),
  listener: { updates: listener.updates, max_gap_ms: round(gap, 0), disconnects: listenerDisconnects },
  failures: failures.slice(0, 5),
  failure_count: failures.length,
  load_average: { before: load0, after: loadAverage() },
};
finish(summary, {
  process_alive: alive,
  port_answers: info.status === 200,
  no_server_thread_failure: !threadFailed,
  every_attacking_session_closed: joined > 0 && closed === sessions.length,
  rss_growth_under_128_mib: peak - rss0 < 128 * 1024,
  listener_kept: listenerDisconnects.length === 0 && gap <= 1000,
});
