// Binary packets against the whole program. A binary event waits for its attachments; sessions
// that announce attachments and never send them all must not hold memory without a bound:
// past the payload limit (1 000 000 B per session) a session is closed at once, all sessions
// together hold about 32 MB at most, and a packet still incomplete after 10 s ends its session.
// Every framing of Engine.IO 4 and 3 is tried (WebSocket binary and base64 frames, polling
// bodies of both kinds), while well-behaved phones on other source addresses keep their
// hardware_update, and the official clients' binary events within the bound still reach the
// server's handlers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { readFileSync } from "node:fs";
import { io } from "socket.io-client";
import ioV2 from "socket.io-client-v2";
import { Bystander } from "./lib/bystander.mjs";
import { RawWebSocket } from "./lib/rawws.mjs";
import { ON_WINDOWS, delay, makeHome, startProgram, stopProgram } from "./lib/program.mjs";

const MAX_PAYLOAD = 1_000_000;
const ALL_PENDING = 32 * 1024 * 1024;

let home;
let workdir;
let server;
let url;
const phones = [];

before(async () => {
  home = makeHome();
  workdir = makeHome();
  server = await startProgram({ home: home.dir, cwd: workdir.dir });
  url = `http://127.0.0.1:${server.port}`;
  phones.push(await Bystander.connect(url, { localAddress: "127.0.0.200" }));
  phones.push(await Bystander.connect(url, { localAddress: "127.0.0.201", transports: ["polling"] }));
});

after(async () => {
  for (const p of phones) p.close();
  const { code, signal } = await stopProgram(server);
  home.cleanup();
  workdir.cleanup();
  assert.equal(signal, null);
  assert.equal(code, 0);
});

function checkPhones() {
  assert.equal(server.child.exitCode, null, `the server ended: ${server.stderr()}`);
  for (const p of phones) p.check();
}

// The Socket.IO text of a binary event "upload" with `count` attachments.
const announcement = (count) =>
  `5${count}-["upload",${Array.from({ length: count }, (_, i) => `{"_placeholder":true,"num":${i}}`).join(",")}]`;

// The server's resident memory in KiB. The Windows program runs inside Wine under a launcher
// whose PID is not the program's, so there is no figure of the program's own to read. Under
// ThreadSanitizer (TSAN_OPTIONS set) the figure holds the sanitizer's shadow of every buffer
// touched and its allocator's slow return of freed memory, so it says nothing of the program's
// own bound; the plain build's run checks it.
const RSS_NOT_READ = ON_WINDOWS
  ? "under Wine the program's memory is not that of the launcher's PID"
  : process.env.TSAN_OPTIONS
    ? "under ThreadSanitizer the resident memory is mostly the sanitizer's own"
    : undefined;
function serverRssKiB() {
  if (RSS_NOT_READ) return undefined;
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${server.child.pid}/status`, "utf8"));
  return Number(m[1]);
}

// ---- sessions without a client library ----

// A joined WebSocket session. v4 joins by its CONNECT, v3 at the handshake; `b64` asks for
// binary as base64 text frames ("b4..."), v3 otherwise prefixes a binary frame with its type 4.
async function wsSession({ eio = 4, b64 = false, localAddress }) {
  const ws = await RawWebSocket.connect(server.port, `/socket.io/?EIO=${eio}&transport=websocket${b64 ? "&b64=1" : ""}`, { localAddress });
  assert.equal(ws.status, 101, ws.statusLine);
  assert.match(await ws.next(), /^0\{/);
  if (eio === 4) ws.sendText("40");
  assert.match(await ws.next(), /^40/);
  return {
    ws,
    announce(count) {
      ws.sendText("4" + announcement(count));
    },
    attach(bytes) {
      if (ws.closed) return false;
      if (b64) ws.sendText("b4" + bytes.toString("base64"));
      else ws.sendBinary(eio === 4 ? bytes : Buffer.concat([Buffer.from([4]), bytes]));
      return true;
    },
    isClosed: () => ws.closed || ws.closeCode !== undefined,
    async waitClosed(ms) {
      await ws.waitClosed(ms).catch(() => {});
      return ws.closed || ws.closeCode !== undefined;
    },
    end: () => ws.destroy(),
  };
}

// One HTTP request on a connection of its own from `localAddress`: { status, body (Buffer) },
// or { status: 0 } when no answer came within `timeoutMs`.
function request(method, path, { body, contentType = "text/plain;charset=UTF-8", localAddress, timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const headers = body === undefined ? {} : { "Content-Type": contentType, "Content-Length": body.length };
    const req = http.request({ host: "127.0.0.1", port: server.port, method, path, headers, localAddress, agent: false, timeout: timeoutMs }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on("timeout", () => {
      req.destroy();
      resolve({ status: 0, body: Buffer.alloc(0) });
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// A v3 binary polling body of one binary packet: 1, its length's digits as bytes, 255, type 4.
function v3BinaryBody(bytes) {
  const digits = [...String(bytes.length + 1)].map(Number);
  return Buffer.concat([Buffer.from([1, ...digits, 255, 4]), bytes]);
}

// A joined long-polling session. v4 bodies carry binary as "b" + base64; v3 bodies are framed
// by length, binary as "b4" + base64 text (`b64`) or as an application/octet-stream body.
async function pollingSession({ eio = 4, b64 = false, localAddress }) {
  const base = `/socket.io/?EIO=${eio}&transport=polling${b64 ? "&b64=1" : ""}`;
  const hs = await request("GET", base, { localAddress });
  assert.equal(hs.status, 200);
  const sid = /"sid":"([^"]+)"/.exec(hs.body.toString("latin1"))[1];
  const path = `${base}&sid=${sid}`;
  const frame = (packet) => Buffer.from(eio === 4 ? packet : `${packet.length}:${packet}`);
  const post = async (body, contentType) => (await request("POST", path, { body, contentType, localAddress })).status;
  if (eio === 4) assert.equal(await post(frame("40")), 200);
  const joined = await request("GET", path, { localAddress });
  assert.match(joined.body.toString("latin1"), /40/);
  let closed = false;
  return {
    async announce(count) {
      assert.equal(await post(frame("4" + announcement(count))), 200);
    },
    // The POST's answer: 400 once the session was closed as malformed.
    async attach(bytes) {
      if (closed) return false;
      const status = eio === 4 ? await post(Buffer.from("b" + bytes.toString("base64")))
        : b64 ? await post(frame("b4" + bytes.toString("base64")))
        : await post(v3BinaryBody(bytes), "application/octet-stream");
      if (status !== 200) closed = true;
      return true;
    },
    isClosed: () => closed,
    // Closed: a poll of the session is answered "Session ID unknown" (an open one is held:
    // no answer within 1 s).
    async waitClosed() {
      const poll = await request("GET", path, { localAddress, timeoutMs: 1000 });
      closed = closed || (poll.status === 400 && /Session ID unknown/.test(poll.body.toString()));
      return closed;
    },
    end() {},
  };
}

// ---- the attacks ----

test("sessions that announce 10 attachments and send 9 of 999 000 B are closed, and memory stays bounded", async () => {
  const SESSIONS = 32;
  const attachment = Buffer.alloc(999_000, 0x5a);
  const rss0 = serverRssKiB();
  let peak = rss0;
  const sampler = setInterval(() => {
    const r = serverRssKiB();
    if (r > peak) peak = r;
  }, 50);
  const sessions = [];
  try {
    // From four addresses, eight sessions each.
    await Promise.all(Array.from({ length: SESSIONS }, async (_, i) => {
      const s = await wsSession({ localAddress: `127.0.0.${11 + (i % 4)}` });
      sessions.push(s);
      s.announce(10);
      for (let k = 0; k < 9; k++) s.attach(attachment);
    }));
    const closed = await Promise.all(sessions.map((s) => s.waitClosed(10000)));
    const rss = serverRssKiB() ?? 0;
    if (rss > peak) peak = rss;
    const growthMiB = rss0 === undefined ? undefined : (peak - rss0) / 1024;
    if (growthMiB !== undefined) {
      console.log(`RSS ${Math.round(rss0 / 1024)} MiB before, peak growth ${growthMiB.toFixed(1)} MiB for ${SESSIONS} sessions sending ${(SESSIONS * 9 * 999_000 / 1e6).toFixed(0)} MB`);
    } else {
      console.log(`RSS not read: ${RSS_NOT_READ}`);
    }
    assert.equal(closed.filter(Boolean).length, SESSIONS, "every attacking session is closed");
    if (growthMiB !== undefined) assert.ok(growthMiB < 96, `RSS grew by ${growthMiB.toFixed(1)} MiB`);
  } finally {
    clearInterval(sampler);
    for (const s of sessions) s.end();
  }
  checkPhones();
});

test("on every framing, a session whose attachments pass the payload limit is closed", async () => {
  // [framing, session, attachment size]: each attachment fits in one message or body, two do
  // not fit in the payload limit.
  const framings = [
    ["Engine.IO 4, WebSocket binary frames", (a) => wsSession({ eio: 4, localAddress: a }), 999_000],
    ["Engine.IO 3, WebSocket binary frames", (a) => wsSession({ eio: 3, localAddress: a }), 999_000],
    ["Engine.IO 3, WebSocket base64 frames", (a) => wsSession({ eio: 3, b64: true, localAddress: a }), 700_000],
    ["Engine.IO 4, polling", (a) => pollingSession({ eio: 4, localAddress: a }), 700_000],
    ["Engine.IO 3, polling binary bodies", (a) => pollingSession({ eio: 3, localAddress: a }), 999_000],
    ["Engine.IO 3, polling base64 bodies", (a) => pollingSession({ eio: 3, b64: true, localAddress: a }), 700_000],
  ];
  const results = await Promise.all(framings.map(async ([name, open, size], row) => {
    const attachment = Buffer.alloc(size, 0x33);
    const verdicts = [];
    for (let n = 0; n < 2; n++) {
      const s = await open(`127.0.0.${21 + row}`);
      try {
        await s.announce(10);
        for (let k = 0; k < 9 && !s.isClosed(); k++) {
          s.attach(attachment);
          await delay(20);
        }
        verdicts.push(await s.waitClosed(5000));
      } finally {
        s.end();
      }
    }
    return [name, verdicts];
  }));
  // Per framing, whether each of its two sessions was closed.
  assert.deepEqual(Object.fromEntries(results), Object.fromEntries(framings.map(([name]) => [name, [true, true]])));
  checkPhones();
});

test("a packet that names one attachment many times is refused, not copied as often", async () => {
  // 300 places for one 100 kB attachment would be 30 MB of copies from 110 kB sent; a packet
  // of the payload limit could name one attachment 15 000 times.
  const s = await wsSession({ localAddress: "127.0.0.31" });
  try {
    s.ws.sendText(`451-7["ping"${',{"_placeholder":true,"num":0}'.repeat(300)}]`);
    s.attach(Buffer.alloc(100_000, 9));
    // Accepted, the acknowledgement would come (437["pong"]); refused, "1" and the close.
    // The broadcasts a joined session gets meanwhile are passed over.
    let reply;
    for (let n = 0; n < 50; n++) {
      reply = await s.ws.next(5000).catch((e) => e.message);
      if (!reply.startsWith('42["hardware_update"')) break;
    }
    assert.equal(reply, "1");
    assert.equal(await s.waitClosed(5000), true);
  } finally {
    s.end();
  }
  checkPhones();
});

test("binary events of the official clients within the bound reach the server's handler", async () => {
  const localAddress = "127.0.0.40";
  const agent = new http.Agent({ localAddress });
  const own = { agent, localAddress, forceNew: true, reconnection: false };
  // The 2.x client keeps "ping" for its own heartbeat: its binary event goes through the
  // client's encoder as emit() would send it.
  const pingV2 = (socket, args) => new Promise((resolve) => {
    const id = socket.ids++;
    socket.acks[id] = (...answer) => resolve(answer);
    socket.packet({ type: 5, data: ["ping", ...args], id });
  });
  const ping4 = (socket, args) => new Promise((resolve) => socket.emit("ping", ...args, (...answer) => resolve(answer)));
  const cases = [
    // [client, make, emit, arguments]
    ["4.x WebSocket", () => io(url, { transports: ["websocket"], ...own }), ping4, [Buffer.alloc(900_000, 1)]],
    ["4.x polling", () => io(url, { transports: ["polling"], ...own }), ping4, [Buffer.alloc(500_000, 2)]],
    ["4.x WebSocket, two attachments", () => io(url, { transports: ["websocket"], ...own }), ping4,
      [{ a: Buffer.alloc(400_000, 3), b: [Buffer.alloc(400_000, 4)] }]],
    ["2.x WebSocket", () => ioV2(url, { transports: ["websocket"], ...own }), pingV2, [Buffer.alloc(900_000, 5)]],
    // In Node the 2.x client polls with b64=1: its attachments travel as base64 text.
    ["2.x polling", () => ioV2(url, { transports: ["polling"], ...own }), pingV2, [Buffer.alloc(500_000, 6)]],
    ["2.x WebSocket, base64", () => ioV2(url, { transports: ["websocket"], forceBase64: true, ...own }), pingV2, [Buffer.alloc(500_000, 8)]],
  ];
  try {
    for (const [name, make, emit, args] of cases) {
      const socket = make();
      try {
        await new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`${name}: no connect`)), 10000);
          socket.once("connect", () => { clearTimeout(timer); resolve(); });
          socket.once("connect_error", (e) => { clearTimeout(timer); reject(e); });
        });
        const answer = await Promise.race([emit(socket, args), delay(10000).then(() => "no answer")]);
        assert.deepEqual(answer, ["pong"], name);
        // Twice in a row: nothing of the first packet is left waiting.
        assert.deepEqual(await Promise.race([emit(socket, args), delay(10000).then(() => "no answer")]), ["pong"], `${name}, again`);
        assert.equal(socket.connected, true, name);
      } finally {
        socket.close();
      }
    }
  } finally {
    agent.destroy();
  }
  checkPhones();
});

test("all sessions together hold about 32 MB, and an incomplete packet ends its session after 10 s", async () => {
  const SESSIONS = 40;
  const attachment = Buffer.alloc(999_000, 0x77);
  const held = (announcement(2).length + attachment.length);
  const sessions = [];
  try {
    // Each one within its own bound: two attachments announced, one sent.
    for (let i = 0; i < SESSIONS; i++) {
      const s = await wsSession({ localAddress: `127.0.0.${51 + (i % 5)}` });
      sessions.push(s);
      s.announce(2);
      s.attach(attachment);
      await delay(20);
    }
    const lastSent = Date.now();
    await Promise.all(sessions.map((s) => s.waitClosed(1000)));
    const kept = sessions.filter((s) => !s.isClosed()).length;
    console.log(`${kept} of ${SESSIONS} sessions holding ${held} B each kept, ${SESSIONS - kept} closed`);
    assert.ok(kept * held <= ALL_PENDING, `${kept} sessions kept`);
    assert.ok(kept >= 30, `only ${kept} sessions kept: the bound is for all of them together`);
    // Those kept are gone once their packet is 10 s old.
    await delay(Math.max(0, lastSent + 11_000 - Date.now()));
    const gone = await Promise.all(sessions.map((s) => s.waitClosed(500)));
    assert.equal(gone.filter(Boolean).length, SESSIONS, "sessions left with an incomplete packet after 11 s");
  } finally {
    for (const s of sessions) s.end();
  }
  // What they held is free again: a client's binary event near the payload limit goes through.
  const socket = io(url, { transports: ["websocket"], reconnection: false, forceNew: true, localAddress: "127.0.0.41" });
  try {
    await new Promise((resolve, reject) => { socket.once("connect", resolve); socket.once("connect_error", reject); });
    const answer = await Promise.race([
      new Promise((resolve) => socket.emit("ping", Buffer.alloc(MAX_PAYLOAD - 100), (...a) => resolve(a))),
      delay(10000).then(() => "no answer"),
    ]);
    assert.deepEqual(answer, ["pong"]);
  } finally {
    socket.close();
  }
  checkPhones();
});
