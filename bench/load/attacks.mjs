// Single-request and exhaustion attacks, each on a fresh server with three websocket clients of
// the official client connected before it. After each attack: is the process alive, does a GET
// /api/server-info on a new connection answer within 100 ms, does a Socket.IO `ping` from a
// client connected before the attack get its acknowledgement within 100 ms, and are those
// clients still connected. When the server does not answer in time it is probed on for up to
// --recover seconds to tell how long it stays unreachable.
//   deep_nesting_http      POST /api/set-game-name, text/plain, [[[...]]] 25 000 levels deep (50 KB)
//   deep_nesting_sio       first packet after the WebSocket handshake: 40{"a":[[[...]]]} (25 000 levels)
//   many_keys              POST /api/set-game-name with an object of 100 000 keys (under 1 MB)
//   big_name               POST /api/set-game-name with a name of 1 000 000 characters
//   session_flood          Engine.IO handshakes pipelined on one keep-alive connection, up to
//                          200 000 or 25 s; RSS before, after and 5 s after
//   descriptor_exhaustion  server started with a soft `ulimit -n 1024`, 1100 idle TCP connections held
//   node bench/load/attacks.mjs [--binary build/default/zelvaro-server] [--only many_keys,big_name]
//        [--recover 20] [--handshakes 200000] [--flood-seconds 25] [--flood-linger 0] [--idle 1100]
//   (--flood-linger 50 also reads the RSS once the sessions that never joined have expired;
//   --hard-nofile sets the hard limit to 1024 too, so the server cannot raise its soft one)
// Pass: every attack leaves the server alive and answering both probes within 100 ms with its
// clients connected (and, for the session flood, RSS growth under 256 MiB).
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";
import { RawWs, clientAddress, delay, finish, httpRequest, loadAverage, mib, nowMs, parseArgs, requireFdLimit, round, rssKiB, startServer } from "./lib.mjs";

const require = createRequire(import.meta.url);
const { io } = require("socket.io-client");
const args = parseArgs({ binary: undefined, only: "", recover: 20, handshakes: 200000, "flood-seconds": 25, "flood-linger": 0, idle: 1100, "hard-nofile": "false" });
requireFdLimit(args.idle + 200);
const binary = args.binary && path.resolve(args.binary);
const SENTINELS = 3;

const nested = (depth) => "[".repeat(depth) + "]".repeat(depth);

function postJson(port, body, contentType = "application/json", timeoutMs = 30000) {
  return httpRequest(port, { method: "POST", path: "/api/set-game-name", headers: { "Content-Type": contentType }, body, timeoutMs });
}
const brief = (r) => ({ status: r.status ?? null, error: r.error ?? null, ms: r.ms, body: r.body?.slice(0, 160) ?? null });

const attacks = {
  async deep_nesting_http(server) {
    const r = await postJson(server.port, nested(25000), "text/plain", 3000);
    return { answer: brief(r) };
  },

  async deep_nesting_sio(server) {
    const ws = await RawWs.connect(server.port);
    await ws.waitFor((t) => t.startsWith("0{"));
    ws.send(`40{"a":${nested(25000)}}`);
    await Promise.race([ws.closed, delay(1000)]);
    const out = { session_closed: ws.ended, close_frame_code: ws.closeCode ?? null, replies: ws.messages.slice(1, 3).map((m) => m.slice(0, 80)) };
    ws.destroy();
    return out;
  },

  async many_keys(server) {
    const parts = ['{"executable":"manykeys.exe","name":"Many Keys"'];
    for (let i = 0; i < 100000; i++) parts.push(`"${i.toString(36)}":0`);
    const body = parts.join(",") + "}";
    const answer = postJson(server.port, body, "application/json", 30000);
    await Promise.race([answer, delay(300)]);
    // Do not wait for the answer: the probes must be served meanwhile.
    return { body_bytes: body.length, keys: 100000, answer: answer.then(brief) };
  },

  async big_name(server) {
    const body = JSON.stringify({ executable: "bigname.exe", name: "x".repeat(1000000) });
    const r = await postJson(server.port, body, "application/json", 10000);
    await delay(500); // the broadcast of game_name_updated reaches (or drops) the clients
    return { body_bytes: body.length, answer: brief(r) };
  },

  async session_flood(server) {
    const rssBefore = rssKiB(server.pid);
    const t0 = nowMs();
    let ok = 0, refused = 0, other = 0, connections = 0, peak = rssBefore;
    const request = `GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`;
    const window = 64;
    const limitMs = args["flood-seconds"] * 1000;
    const sampler = setInterval(() => (peak = Math.max(peak, rssKiB(server.pid))), 250);
    while (ok + refused + other < args.handshakes && nowMs() - t0 < limitMs && server.alive()) {
      connections++;
      await new Promise((resolve) => {
        const sock = net.connect({ host: "127.0.0.1", port: server.port });
        sock.setNoDelay(true);
        let buf = Buffer.alloc(0);
        let inFlight = 0;
        let sent = 0;
        const done = () => { sock.destroy(); resolve(); };
        const pump = () => {
          const total = ok + refused + other;
          while (inFlight < window && total + inFlight < args.handshakes && nowMs() - t0 < limitMs) {
            sock.write(request);
            inFlight++;
            sent++;
          }
          if (inFlight === 0) done();
        };
        sock.on("connect", pump);
        sock.on("data", (d) => {
          buf = buf.length ? Buffer.concat([buf, d]) : d;
          for (;;) {
            const end = buf.indexOf("\r\n\r\n");
            if (end < 0) break;
            const head = buf.subarray(0, end).toString("latin1");
            const len = Number(/\r\ncontent-length:\s*(\d+)/i.exec(head)?.[1] ?? 0);
            if (buf.length < end + 4 + len) break;
            const status = Number(head.slice(9, 12));
            if (status === 200) ok++;
            else if (status === 503) refused++;
            else other++;
            buf = buf.subarray(end + 4 + len);
            inFlight--;
            if (/\r\nconnection:\s*close/i.test(head)) return done();
          }
          pump();
        });
        sock.on("error", done);
        sock.on("close", done);
      });
    }
    clearInterval(sampler);
    const seconds = (nowMs() - t0) / 1000;
    const rssAfter = rssKiB(server.pid);
    await delay(5000);
    const rssLater = rssKiB(server.pid);
    // Optionally past the connect timeout (45 s), when every session that never joined is gone.
    let rssLinger;
    if (args["flood-linger"] > 0) {
      await delay(args["flood-linger"] * 1000);
      rssLinger = mib(rssKiB(server.pid));
    }
    return {
      handshakes_ok: ok, refused_503: refused, other_status: other, connections, seconds: round(seconds, 1),
      handshakes_per_s: Math.round(ok / seconds),
      rss_before_mib: mib(rssBefore), rss_peak_mib: mib(peak), rss_after_mib: mib(rssAfter), rss_5s_later_mib: mib(rssLater),
      ...(rssLinger !== undefined ? { [`rss_${args["flood-linger"] + 5}s_later_mib`]: rssLinger } : {}),
      rss_growth_ok: rssLater - rssBefore < 256 * 1024,
    };
  },

  async descriptor_exhaustion(server) {
    const socks = [];
    let connected = 0, errors = 0, closedByServer = 0;
    let releasing = false;
    await Promise.all(Array.from({ length: args.idle }, (_, i) => new Promise((resolve) => {
      setTimeout(() => {
        // One address may hold 128 connections: these come from many.
        const s = net.connect({ host: "127.0.0.1", port: server.port, localAddress: clientAddress(i) });
        socks.push(s);
        s.on("connect", () => { connected++; resolve(); });
        s.on("error", () => { errors++; resolve(); });
        s.on("close", () => { if (!releasing) closedByServer++; });
      }, Math.floor(i / 100) * 5);
    })));
    await delay(500);
    return {
      idle_connections: args.idle, connected, connect_errors: errors,
      async release() {
        const closedWhileHeld = closedByServer;
        releasing = true;
        for (const s of socks) s.destroy();
        await delay(500);
        return { closed_by_server_while_held: closedWhileHeld };
      },
    };
  },
};

async function sentinels(server) {
  const list = [];
  for (let i = 0; i < SENTINELS; i++) {
    const s = io(server.url, { transports: ["websocket"], reconnection: false, forceNew: true });
    s.lastDisconnect = null;
    s.on("disconnect", (reason) => (s.lastDisconnect = reason));
    await new Promise((resolve) => { s.once("connect", resolve); s.once("connect_error", resolve); });
    list.push(s);
  }
  return list;
}

// Alive, a fresh HTTP request and a ping ack within 100 ms, clients still there; when not in
// time, how long until the server answers again (up to --recover s).
async function check(server, clients) {
  const t0 = nowMs();
  const httpProbe = await httpRequest(server.port, { timeoutMs: 100 });
  const s = clients.find((c) => c.connected);
  const ack = s
    ? await new Promise((resolve) => {
      const a = nowMs();
      s.timeout(100).emit("ping", (err) => resolve(err ? NaN : round(nowMs() - a, 2)));
    })
    : NaN;
  const out = {
    alive: server.alive(),
    exit: server.exitInfo(),
    server_info: httpProbe.error ? httpProbe.error : `${httpProbe.status} in ${httpProbe.ms} ms`,
    ping_ack_ms: Number.isNaN(ack) ? (s ? "no ack within 100 ms" : "no connected client") : ack,
    clients_still_connected: clients.filter((c) => c.connected).length,
    client_disconnect_reasons: clients.map((c) => c.lastDisconnect).filter(Boolean),
  };
  out.ok = out.alive && httpProbe.status === 200 && httpProbe.ms <= 100 && Number.isFinite(ack) && ack <= 100 &&
           out.clients_still_connected === clients.length;
  if (!out.ok && out.alive && !(httpProbe.status === 200 && httpProbe.ms <= 100)) {
    let recovered = NaN;
    while (nowMs() - t0 < args.recover * 1000 && server.alive()) {
      const r = await httpRequest(server.port, { timeoutMs: 2000 });
      if (r.status === 200) { recovered = nowMs() - t0; break; }
      await delay(200);
    }
    out.server_info_answered_again_after_ms = Number.isNaN(recovered) ? `not within ${args.recover} s` : Math.round(recovered);
  }
  return out;
}

const selected = args.only ? String(args.only).split(",") : Object.keys(attacks);
const load = { before: loadAverage() };
const results = {};
const checks = {};
for (const name of selected) {
  const exhaustion = name === "descriptor_exhaustion";
  const server = await startServer({ binary, nofile: exhaustion ? 1024 : 8192, hardNofile: exhaustion && args["hard-nofile"] === "true" });
  const clients = await sentinels(server);
  let details;
  try {
    details = await attacks[name](server);
  } catch (e) {
    details = { attack_error: e.message };
  }
  const after = await check(server, clients);
  if (details?.release) {
    const rel = await details.release();
    delete details.release;
    Object.assign(details, rel);
    details.check_after_release = await check(server, clients);
  }
  if (details?.answer instanceof Promise) details.answer = await Promise.race([details.answer, delay(args.recover * 1000).then(() => "no answer yet")]);
  for (const c of clients) c.close();
  await server.stop();
  results[name] = { ...details, check: after };
  checks[name] = after.ok && (details?.rss_growth_ok ?? true);
  console.error(`${name}: ${checks[name] ? "held" : "FAILS"}`);
}
load.after = loadAverage();
finish({ script: "attacks", results, load_average: load }, checks);
