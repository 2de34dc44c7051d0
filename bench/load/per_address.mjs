// Attacks from one source address (or a few dozen) that try to take the room of every other
// host, each on a fresh server, with a new phone (the official client 4, default reconnection,
// from 127.0.0.200) that starts to connect a few seconds into the attack:
//   unjoined_hold    127.0.0.2 keeps making handshakes that never join, --rate per second
//   noop_connections 127.0.0.3 joins polling sessions and opens --connections connections, two
//                    per session, that each POST a noop to it every 20 s (a resident polling
//                    client on 127.0.0.201, connected before, must keep its session)
//   noop_many        the same from 127.0.0.2 .. 127.0.0.65, 128 connections each (8192 in all,
//                    the most connections the server keeps)
//   handshake_flood  127.0.0.4 makes handshakes as fast as 32 keep-alive connections allow
//   slowloris        127.0.0.5 opens --slow connections that send a header line every 2 s and
//                    never end their request
//   many_addresses   127.0.0.2 .. 127.0.0.40 together, each as unjoined_hold
// For each: how long the new phone waited, whether it kept its updates, what the attacking
// address holds at the end (sessions that still answer, connections still open), the server's
// RSS before, at its peak and at the end.
//   node bench/load/per_address.mjs [--binary build/default/zelvaro-server] [--only slowloris,...]
//        [--seconds 30] [--rate 15] [--connections 2000] [--slow 500] [--phone-after 20]
// (at 15 handshakes per second one address fills the 256 places of sessions waiting to join in
// 17 s, which the phone, 20 s in, meets on a server without bounds per address)
// Pass: the phone connects within 1 s, is never dropped and goes no more than 1 s without an
// update; the resident client keeps its session; the server stays alive.
import { createRequire } from "node:module";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { delay, finish, loadAverage, mib, nowMs, parseArgs, requireFdLimit, round, rssKiB, startServer, stats } from "./lib.mjs";

const require = createRequire(import.meta.url);
const { io } = require("socket.io-client");
const args = parseArgs({ binary: undefined, only: "", seconds: 30, rate: 15, connections: 2000, slow: 500, "phone-after": 20 });
requireFdLimit(Math.max(args.connections, 8192) + args.slow + 500);
const binary = args.binary && path.resolve(args.binary);

// One request from `from` on its own connection: { status, text } or { status: 0 }.
function request(port, from, { method = "GET", target, body, timeoutMs = 5000, agent = false } = {}) {
  return new Promise((resolve) => {
    const req = http.request({ host: "127.0.0.1", port, localAddress: from, method, path: target, agent, timeout: timeoutMs,
      headers: body !== undefined ? { "Content-Type": "text/plain" } : {} }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    req.on("timeout", () => req.destroy(new Error("timeout")));
    req.on("error", () => resolve({ status: 0 }));
    req.end(body);
  });
}
const handshake = (port, from, agent) => request(port, from, { target: "/socket.io/?EIO=4&transport=polling", agent });
const sidOf = (res) => JSON.parse(res.text.slice(1)).sid;
const noop = (port, from, sid, agent) => request(port, from, { method: "POST", target: `/socket.io/?EIO=4&transport=polling&sid=${sid}`, body: "6", agent });

// Sessions among `sids` that are still open (a noop answered "ok"), 32 at a time.
async function stillOpen(port, from, sids) {
  let open = 0;
  for (let i = 0; i < sids.length; i += 32) {
    const answers = await Promise.all(sids.slice(i, i + 32).map((sid) => noop(port, from, sid)));
    open += answers.filter((a) => a.status === 200 && a.text === "ok").length;
  }
  return open;
}

// The new phone: starts after `afterMs`, default reconnection, waits for its connect up to 60 s.
function phone(url, afterMs, { localAddress = "127.0.0.200", transports } = {}) {
  const p = { waitMs: null, attempts: 0, updates: 0, gaps: [], disconnects: [] };
  p.done = (async () => {
    await delay(afterMs);
    const agent = new http.Agent({ keepAlive: true, localAddress });
    const t0 = nowMs();
    const socket = io(url, { forceNew: true, agent, localAddress, ...(transports ? { transports } : {}) });
    p.socket = socket;
    p.agent = agent;
    socket.io.on("reconnect_attempt", () => p.attempts++);
    let last;
    socket.on("hardware_update", () => {
      const now = nowMs();
      if (last !== undefined) p.gaps.push(now - last);
      last = now;
      p.updates++;
    });
    socket.on("disconnect", (reason) => p.disconnects.push(reason));
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, 60000);
      socket.once("connect", () => { p.waitMs = round(nowMs() - t0, 0); clearTimeout(timer); resolve(); });
    });
    p.lastAt = () => last;
  })();
  p.summary = () => {
    const trailing = p.lastAt?.() !== undefined ? nowMs() - p.lastAt() : undefined;
    const maxGap = Math.max(0, ...p.gaps, trailing ?? 0);
    return { connect_wait_ms: p.waitMs ?? "not within 60 s", reconnect_attempts: p.attempts, updates: p.updates, max_gap_ms: round(maxGap, 0), disconnects: [...p.disconnects] };
  };
  p.ok = () => p.waitMs !== null && p.waitMs <= 1000 && p.disconnects.length === 0 && p.updates > 0 && Math.max(0, ...p.gaps, nowMs() - p.lastAt()) <= 1000;
  p.close = () => { p.socket?.close(); p.agent?.destroy(); };
  return p;
}

// Handshakes that never join from `from`, `rate` per second until `endAt`.
async function holdUnjoined(port, from, rate, endAt) {
  const sids = [];
  let refused = 0;
  const agent = new http.Agent({ keepAlive: true, localAddress: from, maxSockets: 4 });
  while (nowMs() < endAt) {
    const res = await handshake(port, from, agent);
    if (res.status === 200) sids.push(sidOf(res));
    else refused++;
    await delay(1000 / rate);
  }
  agent.destroy();
  return { from, accepted: sids.length, refused, sids };
}

// From each of `addresses`: joined polling sessions, and `perAddress` connections, two for
// each session, that POST a noop to it every 20 s (the second of a pair 2 s after the first,
// so the two never overlap).
async function noopFrom(server, endAt, extra, addresses, perAddress) {
  const sockets = [];
  let sessions = 0;
  await Promise.all(addresses.map(async (from) => {
    for (let pair = 0; pair < Math.ceil(perAddress / 2) && nowMs() < endAt; pair++) {
      let open;
      // Past the handshake rate: again a moment later.
      for (let tries = 0; tries < 50 && open?.status !== 200 && nowMs() < endAt; tries++) {
        open = await handshake(server.port, from);
        if (open.status !== 200) await delay(100);
      }
      if (open?.status !== 200) break;
      const sid = sidOf(open);
      await request(server.port, from, { method: "POST", target: `/socket.io/?EIO=4&transport=polling&sid=${sid}`, body: "40" });
      sessions++;
      const post = `POST /socket.io/?EIO=4&transport=polling&sid=${sid} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\n6`;
      for (let k = 0; k < 2 && pair * 2 + k < perAddress; k++) {
        const s = net.connect({ host: "127.0.0.1", port: server.port, localAddress: from });
        s.on("error", () => {});
        s.from = from;
        s.open = true;
        s.on("close", () => (s.open = false));
        s.on("connect", () => {
          s.first = setTimeout(() => {
            if (s.open) s.write(post);
            s.timer = setInterval(() => s.open && s.write(post), 20000);
          }, k * 2000);
        });
        s.on("data", () => {});
        sockets.push(s);
      }
    }
  }));
  await delay(Math.max(0, endAt - nowMs()));
  const held = sockets.filter((s) => s.open).length;
  const heldBy = new Map();
  for (const s of sockets) if (s.open) heldBy.set(s.from, (heldBy.get(s.from) ?? 0) + 1);
  for (const s of sockets) { clearTimeout(s.first); clearInterval(s.timer); s.destroy(); }
  return {
    addresses: addresses.length, sessions, connections_opened: sockets.length, connections_held_at_end: held,
    most_held_by_one_address: Math.max(0, ...heldBy.values()), connections_closed_by_server: sockets.length - held,
    resident_polling_client: extra.resident.summary(),
  };
}

const attacks = {
  async unjoined_hold(server, endAt) {
    const r = await holdUnjoined(server.port, "127.0.0.2", args.rate, endAt);
    return { address: r.from, handshakes_accepted: r.accepted, handshakes_refused: r.refused, sessions_held_at_end: await stillOpen(server.port, r.from, r.sids) };
  },

  async noop_connections(server, endAt, extra) {
    return noopFrom(server, endAt, extra, ["127.0.0.3"], args.connections);
  },

  async noop_many(server, endAt, extra) {
    const addresses = Array.from({ length: 64 }, (_, i) => `127.0.0.${2 + i}`);
    return noopFrom(server, endAt, extra, addresses, Math.ceil(8192 / addresses.length));
  },

  async handshake_flood(server, endAt) {
    const from = "127.0.0.4";
    const agent = new http.Agent({ keepAlive: true, localAddress: from, maxSockets: 32 });
    const sids = [];
    let refused = 0;
    const t0 = nowMs();
    await Promise.all(Array.from({ length: 32 }, async () => {
      while (nowMs() < endAt) {
        const res = await handshake(server.port, from, agent);
        if (res.status === 200) sids.push(sidOf(res));
        else refused++;
      }
    }));
    agent.destroy();
    const seconds = (nowMs() - t0) / 1000;
    return { address: from, handshakes_accepted: sids.length, handshakes_refused: refused, accepted_per_s: round(sids.length / seconds, 1), sessions_held_at_end: await stillOpen(server.port, from, sids) };
  },

  async slowloris(server, endAt) {
    const from = "127.0.0.5";
    const t0 = nowMs();
    const held = [];
    let refusedAtOnce = 0;
    const sockets = [];
    for (let i = 0; i < args.slow; i++) {
      const s = net.connect({ host: "127.0.0.1", port: server.port, localAddress: from });
      s.on("error", () => {});
      let lines = 0;
      s.on("connect", () => {
        s.connectedAt = nowMs();
        s.write(`GET /api/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\n`);
        s.drip = setInterval(() => s.write(`X-Slow-${lines++}: a\r\n`), 2000);
      });
      s.on("close", () => {
        clearInterval(s.drip);
        if (s.ending) return;
        const heldMs = nowMs() - (s.connectedAt ?? t0);
        if (heldMs < 500) refusedAtOnce++;
        else held.push(heldMs / 1000);
      });
      sockets.push(s);
      if (i % 50 === 49) await delay(10);
    }
    await delay(Math.max(0, endAt - nowMs()));
    const open = sockets.filter((s) => !s.destroyed && s.readyState === "open").length;
    for (const s of sockets) { s.ending = true; clearInterval(s.drip); s.destroy(); }
    return { address: from, half_sent_requests: args.slow, closed_at_once: refusedAtOnce, held_then_closed_s: stats(held, 1), still_open_at_end: open };
  },

  async many_addresses(server, endAt) {
    const addresses = Array.from({ length: 39 }, (_, i) => `127.0.0.${2 + i}`);
    const all = await Promise.all(addresses.map((a) => holdUnjoined(server.port, a, args.rate, endAt)));
    const held = [];
    for (const r of all) held.push(await stillOpen(server.port, r.from, r.sids));
    return {
      addresses: addresses.length,
      handshakes_accepted: all.reduce((n, r) => n + r.accepted, 0), handshakes_refused: all.reduce((n, r) => n + r.refused, 0),
      sessions_held_at_end: held.reduce((a, b) => a + b, 0), most_held_by_one_address: Math.max(...held),
    };
  },
};

const selected = args.only ? String(args.only).split(",") : Object.keys(attacks);
const load = { before: loadAverage() };
const results = {};
const checks = {};
for (const name of selected) {
  const server = await startServer({ binary, nofile: 16384 });
  const extra = {};
  if (name.startsWith("noop_")) {
    extra.resident = phone(server.url, 0, { localAddress: "127.0.0.201", transports: ["polling"] });
    await extra.resident.done;
  }
  const rssBefore = rssKiB(server.pid);
  let peak = rssBefore;
  const sampler = setInterval(() => (peak = Math.max(peak, rssKiB(server.pid))), 250);
  const start = nowMs();
  const endAt = start + args.seconds * 1000;
  const newPhone = phone(server.url, args["phone-after"] * 1000);
  let details;
  try {
    details = await attacks[name](server, endAt, extra);
  } catch (e) {
    details = { attack_error: e.message };
  }
  await newPhone.done;
  clearInterval(sampler);
  const ok = server.alive() && newPhone.ok() && (!extra.resident || extra.resident.ok());
  results[name] = {
    ...details,
    new_phone: newPhone.summary(),
    rss_before_mib: mib(rssBefore), rss_peak_mib: mib(peak), rss_end_mib: mib(rssKiB(server.pid)),
    server_alive: server.alive(),
  };
  newPhone.close();
  extra.resident?.close();
  await server.stop();
  checks[name] = ok;
  console.error(`${name}: ${ok ? "held" : "FAILS"}`);
}
load.after = loadAverage();
finish({ script: "per_address", binary: binary ?? "build/default/zelvaro-server", seconds: args.seconds, results, load_average: load }, checks);
