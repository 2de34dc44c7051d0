// Rename floods against listening phones, and the cost of saves on a full store.
//
// Phase "burst" (a fresh server): `--listeners` official socket.io-client 4 listeners (half
// websocket, half polling), spread over addresses 127.0.1.x, 16 per address. Then `--bursts`
// times, `--gap` ms apart: `--attackers` raw WebSockets, each on an address of its own
// (127.0.0.2, .3, ...), each sending `--burst` renames of 256 four-byte characters (executable
// and name) at once. Counted per burst: listeners dropped, the longest gap in hardware_update
// of any listener still connected, announcements a listener received.
//
// Phase "store" (a fresh server): the store filled over HTTP from `--fill-addresses` addresses
// (127.0.2.x), up to `--fill` names of about 6 KB each in the file, stopping early once the
// server refuses 50 saves as "full"; then `--saves` small saves in a stream (one every 100 ms,
// renames of stored games with names of the same size, from one address). Measured: the size
// of custom_game_names.json, the time the fill took, and the bytes the server process wrote to
// the disk during the small saves (/proc/<pid>/io write_bytes).
//
//   node bench/load/renames.mjs [--binary build/default/zelvaro-server] [--listeners 100]
//        [--bursts 3] [--burst 600] [--attackers 1] [--gap 4000] [--fill 10000]
//        [--fill-addresses 240] [--saves 40] [--only burst,store]
// Pass: no listener dropped and no gap over 1 s in any burst; the file at most 1 MB and valid.
import { readFileSync, statSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { RawWs, delay, finish, loadAverage, parseArgs, requireFdLimit, startServer, stats } from "./lib.mjs";

const require = createRequire(import.meta.url);
const { io } = require("socket.io-client");
const args = parseArgs({
  binary: undefined, listeners: 100, bursts: 3, burst: 600, attackers: 1, gap: 4000,
  fill: 10000, "fill-addresses": 240, saves: 40, only: "burst,store",
});
const phases = new Set(String(args.only).split(","));
const binary = args.binary && path.resolve(args.binary);
const EMOJI = "\u{1F600}";
const longText = (tag) => tag + EMOJI.repeat(256 - [...tag].length);
const STORE_BOUND = 1_048_576;
const load = { before: loadAverage() };
requireFdLimit(args.listeners * 2 + 600);

function listener(url, n) {
  const localAddress = `127.0.1.${1 + Math.floor(n / 16)}`;
  const transports = n % 2 ? ["polling"] : ["websocket"];
  const agent = new http.Agent({ keepAlive: true, localAddress });
  const l = { gapMs: 0, last: undefined, updates: 0, announced: 0, dropped: false };
  l.socket = io(url, { transports, reconnection: false, forceNew: true, agent, localAddress, timeout: 10000 });
  l.socket.on("hardware_update", () => {
    const now = Date.now();
    if (l.last !== undefined) l.gapMs = Math.max(l.gapMs, now - l.last);
    l.last = now;
    l.updates++;
  });
  l.socket.on("game_name_updated", () => l.announced++);
  l.socket.on("disconnect", () => (l.dropped = true));
  l.close = () => { l.socket.close(); agent.destroy(); };
  l.ready = new Promise((resolve) => { l.socket.once("connect", resolve); l.socket.once("connect_error", resolve); });
  return l;
}

async function burstPhase() {
  const server = await startServer({ binary });
  const listeners = Array.from({ length: args.listeners }, (_, n) => listener(server.url, n));
  await Promise.all(listeners.map((l) => l.ready));
  const connected = listeners.filter((l) => l.socket.connected).length;
  await delay(1500);
  const bursts = [];
  const name = EMOJI.repeat(256);
  for (let b = 0; b < args.bursts; b++) {
    const alive = listeners.filter((l) => !l.dropped);
    for (const l of alive) { l.gapMs = 0; l.announced = 0; }
    const attackers = [];
    for (let a = 0; a < args.attackers; a++) {
      try {
        attackers.push(await (await RawWs.connect(server.port, { localAddress: `127.0.0.${2 + a}` })).join());
      } catch {}
    }
    const t0 = Date.now();
    for (const [a, ws] of attackers.entries()) {
      for (let i = 0; i < args.burst; i++) {
        const executable = longText(`${b}.${a}.${i}.`);
        ws.send(`42${JSON.stringify(["set_game_name", { executable, name }])}`);
      }
    }
    await delay(args.gap);
    const droppedNow = alive.filter((l) => l.dropped).length;
    const still = alive.filter((l) => !l.dropped);
    bursts.push({
      renames_sent: args.burst * attackers.length,
      listeners_before: alive.length,
      listeners_dropped: droppedNow,
      longest_gap_ms: still.length ? Math.max(...still.map((l) => Math.max(l.gapMs, Date.now() - (l.last ?? t0)))) : null,
      announcements_per_listener: stats(still.map((l) => l.announced), 0),
      attackers_dropped: attackers.filter((ws) => ws.ended).length,
    });
    for (const ws of attackers) ws.destroy();
  }
  const stored = (() => {
    try { return Object.keys(JSON.parse(readFileSync(path.join(server.home, "custom_game_names.json"), "utf8"))).length; } catch { return 0; }
  })();
  for (const l of listeners) l.close();
  const alive = server.alive();
  await server.stop();
  return { listeners_connected: connected, bursts, names_stored: stored, server_alive: alive };
}

function postName(port, agent, executable, name) {
  const body = JSON.stringify({ executable, name });
  return new Promise((resolve) => {
    const req = http.request({ host: "127.0.0.1", port, path: "/api/set-game-name", method: "POST", agent, timeout: 120000,
      headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => {
        let parsed = null;
        try { parsed = JSON.parse(text); } catch {}
        resolve({ status: res.statusCode, body: parsed });
      });
    });
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve({ status: 0, body: null }));
    req.end(body);
  });
}

function writeBytes(pid) {
  const m = /write_bytes:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/io`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

async function storePhase() {
  const server = await startServer({ binary });
  const file = path.join(server.home, "custom_game_names.json");
  const t0 = Date.now();
  let stored = 0;
  let full = 0;
  let limited = 0;
  let other = 0;
  const storedTags = [];
  // Rounds of 20 renames from each address (one address's burst), until the fill is done.
  const agents = Array.from({ length: args["fill-addresses"] }, (_, i) =>
    new http.Agent({ keepAlive: true, maxSockets: 20, localAddress: `127.0.2.${1 + i}` }));
  let next = 0;
  for (let roundNo = 0; next < args.fill && full < 50 && roundNo < 200; roundNo++) {
    const jobs = [];
    for (const agent of agents) {
      for (let i = 0; i < 20 && next < args.fill; i++, next++) {
        const tag = `${next}.`;
        jobs.push(postName(server.port, agent, longText(tag), longText(tag)).then((r) => {
          if (r.status === 200 && r.body?.success === true) { stored++; storedTags.push(tag); }
          else if (r.status === 200 && /full/.test(r.body?.error ?? "")) full++;
          else if (r.status === 429) limited++;
          else other++;
        }));
      }
    }
    await Promise.all(jobs);
    if (limited) await delay(2000);  // the addresses' buckets refill
  }
  const fillMs = Date.now() - t0;
  const sizeAfterFill = statSync(file).size;

  // Small saves on the full store: renames of stored games, one every 100 ms.
  const owner = new http.Agent({ keepAlive: true, maxSockets: 40, localAddress: "127.0.0.5" });
  await delay(1500);
  const before = writeBytes(server.pid);
  const t1 = Date.now();
  const saves = [];
  for (let i = 0; i < args.saves; i++) {
    const tag = storedTags[i % storedTags.length];
    // The same size as the name it replaces: the file stays as full as it was.
    saves.push(postName(server.port, owner, longText(tag), longText(`${tag.slice(0, -1)}-`)));
    await delay(100);
  }
  const answers = await Promise.all(saves);
  const savesMs = Date.now() - t1;
  await delay(1000);
  const written = writeBytes(server.pid) - before;
  let valid = false;
  try { valid = typeof JSON.parse(readFileSync(file, "utf8")) === "object"; } catch {}
  const sizeEnd = statSync(file).size;
  const alive = server.alive();
  for (const a of agents) a.destroy();
  owner.destroy();
  await server.stop();
  return {
    fill: { sent: next, stored, refused_full: full, refused_429: limited, other, ms: fillMs, file_bytes: sizeAfterFill },
    small_saves: {
      count: args.saves,
      stored: answers.filter((r) => r.body?.success === true).length,
      ms: savesMs,
      bytes_written: written,
      mib_written: Math.round((written / 1048576) * 10) / 10,
    },
    file_bytes: sizeEnd,
    file_valid: valid,
    server_alive: alive,
  };
}

const summary = { script: "renames", binary: binary ?? "build/default/zelvaro-server", args };
const checks = {};
if (phases.has("burst")) {
  summary.burst = await burstPhase();
  checks.no_listener_dropped = summary.burst.bursts.every((b) => b.listeners_dropped === 0);
  checks.no_gap_over_1s = summary.burst.bursts.every((b) => b.longest_gap_ms !== null && b.longest_gap_ms <= 1000);
  checks.burst_server_alive = summary.burst.server_alive;
}
if (phases.has("store")) {
  summary.store = await storePhase();
  checks.store_within_1mb = summary.store.file_bytes <= STORE_BOUND;
  checks.store_valid = summary.store.file_valid;
  checks.store_server_alive = summary.store.server_alive;
}
load.after = loadAverage();
summary.load_average = load;
finish(summary, checks);
