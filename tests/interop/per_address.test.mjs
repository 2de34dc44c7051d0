// Bounds per source address: one host (or one web page) that holds sessions, connections,
// handshakes or half-sent requests takes only its own share, never the room of another. Each
// attack comes from 127.0.0.x addresses of its own, with well-behaved phones (the official
// client, polling and WebSocket) on other addresses beside it.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { Bystander } from "./lib/bystander.mjs";
import { makeHome, startProgram, stopProgram, delay } from "./lib/program.mjs";
import { startServer, SIO_TEST_SERVER, skipUnless } from "./lib/harness.mjs";

// The program's own bounds per address.
const UNJOINED_PER_ADDRESS = 32;
const CONNECTIONS_PER_ADDRESS = 128;
const HANDSHAKE_RATE = 20;
const HANDSHAKE_BURST = 20;
// A session that never joins, and a request whose header never ends, are closed after about 10 s.
const PRE_JOIN_LIMIT_MS = 15000;
const HALF_SENT_LIMIT_MS = 15000;

// One HTTP request from `localAddress`, on a connection of its own; the body may be given in
// timed chunks (an array of [delayMs, Buffer]).
function request(port, localAddress, { method = "GET", path = "/", headers = {}, body, chunks, timeoutMs = 30000 } = {}) {
  return new Promise((resolve) => {
    const req = http.request({ host: "127.0.0.1", port, localAddress, method, path, headers, agent: false, timeout: timeoutMs }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    req.on("timeout", () => req.destroy(new Error("timeout")));
    req.on("error", (e) => resolve({ status: 0, error: e.message }));
    if (chunks) {
      (async () => {
        for (const [wait, chunk] of chunks) {
          await delay(wait);
          if (!req.destroyed) req.write(chunk);
        }
        req.end();
      })();
    } else {
      req.end(body);
    }
  });
}

const handshake = (port, from, eio = 4) => request(port, from, { path: `/socket.io/?EIO=${eio}&transport=polling` });
const sidOf = (res) => JSON.parse(res.text.slice(1)).sid;

// A WebSocket handshake from `from`: the status line of the answer.
function websocketStatus(port, from) {
  return new Promise((resolve) => {
    const sock = net.connect({ host: "127.0.0.1", port, localAddress: from });
    let data = "";
    sock.setEncoding("latin1");
    sock.on("connect", () => sock.write(
      `GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    sock.on("data", (d) => {
      data += d;
      if (data.includes("\r\n")) {
        sock.destroy();
        resolve(Number(data.split(" ")[1]));
      }
    });
    sock.on("error", () => resolve(0));
    sock.on("close", () => resolve(Number(data.split(" ")[1]) || 0));
    setTimeout(() => { sock.destroy(); resolve(0); }, 5000);
  });
}

async function serverInfo(port, from) {
  const res = await request(port, from, { path: "/api/server-info" });
  assert.equal(res.status, 200, `server-info: ${JSON.stringify(res)}`);
  return JSON.parse(res.text);
}

// Well-behaved phones on addresses no attack uses: one polling (then upgraded), one WebSocket.
async function phones(url) {
  const polling = await Bystander.connect(url, { localAddress: "127.0.0.200" });
  const websocket = await Bystander.connect(url, { localAddress: "127.0.0.201", transports: ["websocket"] });
  return [polling, websocket];
}
function checkAndClose(list) {
  try {
    for (const p of list) p.check();
  } finally {
    for (const p of list) p.close();
  }
}

describe("bounds per address in the program", () => {
  let home;
  let program;
  let url;
  before(async () => {
    home = makeHome();
    program = await startProgram({ home: home.dir, cwd: home.dir });
    url = `http://127.0.0.1:${program.port}`;
  });
  after(async () => {
    const { code } = await stopProgram(program);
    home.cleanup();
    assert.equal(code, 0);
  });

  test("handshakes that never join: one address holds 32 for about 10 s, another its own 32, phones connect at once", { timeout: 40000 }, async (t) => {
    const port = program.port;
    // Paced under the handshake rate, so only the bound on waiting sessions refuses.
    const hold = async (from) => {
      const answers = [];
      for (let i = 0; i < UNJOINED_PER_ADDRESS + 3; i++) {
        answers.push(await handshake(port, from));
        await delay(60);
      }
      return answers;
    };
    const first = await hold("127.0.0.2");
    const heldSince = Date.now();
    assert.deepEqual(first.slice(0, UNJOINED_PER_ADDRESS).map((r) => r.status), Array(UNJOINED_PER_ADDRESS).fill(200));
    for (const r of first.slice(UNJOINED_PER_ADDRESS)) {
      assert.equal(r.status, 503);
      assert.deepEqual(JSON.parse(r.text), { code: 4, message: "Too many sessions" });
    }
    assert.equal(await websocketStatus(port, "127.0.0.2"), 503);

    const list = await phones(url);
    const second = await hold("127.0.0.3");
    assert.equal(second.filter((r) => r.status === 200).length, UNJOINED_PER_ADDRESS);
    assert.equal(second.filter((r) => r.status === 503).length, 3);
    assert.equal((await serverInfo(port, "127.0.0.9")).clients, 2);

    // Sessions that never join end: the first address gets its room back.
    let again;
    while (Date.now() - heldSince < PRE_JOIN_LIMIT_MS) {
      again = await handshake(port, "127.0.0.2");
      if (again.status === 200) break;
      await delay(250);
    }
    assert.equal(again?.status, 200, `127.0.0.2 still refused ${PRE_JOIN_LIMIT_MS} ms after its sessions were made`);
    const stale = await request(port, "127.0.0.2", { path: `/socket.io/?EIO=4&transport=polling&sid=${sidOf(first[0])}`, timeoutMs: 3000 });
    // Closed: unknown, or told of its close ("1") once.
    assert.ok(stale.status === 400 || (stale.status === 200 && stale.text === "1"), `a session that never joined is still there: ${JSON.stringify(stale)}`);
    t.diagnostic(`127.0.0.2 was let in again ${Date.now() - heldSince} ms after it filled its share; phones: ${JSON.stringify(list.map((p) => p.summary()))}`);
    assert.equal((await serverInfo(port, "127.0.0.9")).clients, 2);
    checkAndClose(list);
  });

  test(`${CONNECTIONS_PER_ADDRESS + 20} connections from one address: those past ${CONNECTIONS_PER_ADDRESS} are closed, others are served`, { timeout: 30000 }, async () => {
    const port = program.port;
    const list = await phones(url);
    const sockets = await Promise.all(Array.from({ length: CONNECTIONS_PER_ADDRESS + 20 }, () => new Promise((resolve) => {
      const s = net.connect({ host: "127.0.0.1", port, localAddress: "127.0.0.4" });
      s.closedByServer = false;
      s.on("error", () => {});
      s.on("close", () => (s.closedByServer = true));
      s.once("connect", () => resolve(s));
      s.once("error", () => resolve(s));
    })));
    try {
      // Idle ones are closed after 5 s; the ones past the bound at once.
      await delay(1000);
      const open = sockets.filter((s) => !s.closedByServer).length;
      assert.ok(open <= CONNECTIONS_PER_ADDRESS, `${open} connections from one address stay open`);
      assert.ok(open >= CONNECTIONS_PER_ADDRESS - 8, `only ${open} connections from one address were kept`);
      // That address itself is refused for now; another one is served.
      const refused = await request(port, "127.0.0.4", { path: "/api/server-info", timeoutMs: 3000 });
      assert.equal(refused.status, 0, `a connection past the bound was served: ${JSON.stringify(refused)}`);
      assert.equal((await serverInfo(port, "127.0.0.5")).clients, 2);
      await delay(1000);
    } finally {
      for (const s of sockets) s.destroy();
    }
    checkAndClose(list);
  });

  test(`handshakes at 50/s from one address: about ${HANDSHAKE_RATE}/s are taken, others are served`, { timeout: 30000 }, async (t) => {
    const port = program.port;
    const list = await phones(url);
    const started = Date.now();
    let taken = 0;
    let refused = 0;
    const attempts = 100;
    const closing = [];
    for (let i = 0; i < attempts; i++) {
      const res = await handshake(port, "127.0.0.6");
      if (res.status === 200) {
        taken++;
        // It leaves at once, so only the rate can refuse the next ones.
        closing.push(request(port, "127.0.0.6", { method: "POST", path: `/socket.io/?EIO=4&transport=polling&sid=${sidOf(res)}`, headers: { "Content-Type": "text/plain" }, body: "1" }));
      } else {
        assert.equal(res.status, 503);
        refused++;
      }
      await delay(20);
    }
    const seconds = (Date.now() - started) / 1000;
    await Promise.all(closing);
    t.diagnostic(`${taken} of ${attempts} handshakes taken in ${seconds.toFixed(2)} s, ${refused} refused`);
    assert.ok(taken <= HANDSHAKE_BURST + HANDSHAKE_RATE * seconds + 2, `${taken} handshakes taken in ${seconds} s`);
    assert.ok(taken >= HANDSHAKE_BURST, `only ${taken} handshakes taken`);
    assert.equal((await serverInfo(port, "127.0.0.9")).clients, 2);
    checkAndClose(list);
  });

  test("half-sent requests from one address are closed after about 10 s; a slow, steady 1 MB upload is not", { timeout: 40000 }, async (t) => {
    const port = program.port;
    const list = await phones(url);
    const started = Date.now();
    const slow = Array.from({ length: 40 }, () => new Promise((resolve) => {
      const s = net.connect({ host: "127.0.0.1", port, localAddress: "127.0.0.7" });
      let lines = 0;
      let drip;
      s.on("connect", () => {
        s.write(`GET /api/server-info HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
        drip = setInterval(() => s.write(`X-Slow-${lines++}: a\r\n`), 2000);
      });
      s.on("error", () => {});
      s.on("close", () => { clearInterval(drip); resolve(Date.now() - started); });
      setTimeout(() => s.destroy(), 20000);
    }));
    // 1 MB of JSON at 80 kB/s: 12.5 s, longer than a header may take.
    const size = 1000000;
    const prefix = Buffer.from('{"executable":"slowupload.exe","name":"Slow Upload","pad":"');
    const body = Buffer.concat([prefix, Buffer.alloc(size - prefix.length - 2, "x"), Buffer.from('"}')]);
    const chunks = [];
    for (let at = 0; at < size; at += 8000) chunks.push([100, body.subarray(at, at + 8000)]);
    const upload = request(port, "127.0.0.8", {
      method: "POST", path: "/api/set-game-name", headers: { "Content-Type": "application/json", "Content-Length": size }, chunks, timeoutMs: 40000,
    });
    const closedAfter = await Promise.all(slow);
    const uploaded = await upload;
    t.diagnostic(`half-sent requests closed after ${Math.min(...closedAfter)}..${Math.max(...closedAfter)} ms; upload took ${Date.now() - started} ms`);
    assert.ok(Math.max(...closedAfter) < HALF_SENT_LIMIT_MS, `a half-sent request was held ${Math.max(...closedAfter)} ms`);
    assert.deepEqual(uploaded, { status: 200, text: '{"success":true}' });
    checkAndClose(list);
  });
});

const skip = skipUnless(SIO_TEST_SERVER, "ZS_SIO_TEST_SERVER");

describe("the global bounds with many addresses at once", { skip }, () => {
  const MAX_SESSIONS = 100;
  const MAX_UNJOINED = 40;
  const PER_ADDRESS = 4;
  const ADDRESSES = Array.from({ length: 39 }, (_, i) => `127.0.0.${2 + i}`);
  let server;
  before(async () => {
    server = await startServer(SIO_TEST_SERVER, ["--port", "0", "--max-sessions", String(MAX_SESSIONS), "--max-unjoined-sessions", String(MAX_UNJOINED),
      "--max-unjoined-per-address", String(PER_ADDRESS), "--max-sessions-per-address", String(2 * PER_ADDRESS)]);
  });
  after(async () => {
    await server?.stop();
  });

  test("39 addresses together never hold more than the global bounds, nor one address more than its share; a newcomer still gets in", { timeout: 30000 }, async () => {
    const port = server.port;
    const post = (from, sid, body) => request(port, from, { method: "POST", path: `/socket.io/?EIO=4&transport=polling&sid=${sid}`, headers: { "Content-Type": "text/plain" }, body });
    // Sessions of each address that are still open (a noop is taken).
    const held = async (list) => Promise.all(list.map(async ({ from, sids }) => {
      let n = 0;
      for (const sid of sids) if ((await post(from, sid, "6")).text === "ok") n++;
      return n;
    }));
    // Each address asks for one more waiting session than its share. When the room is full a
    // newcomer takes the oldest session of an address that holds two more than itself.
    const waiting = await Promise.all(ADDRESSES.map(async (from) => {
      const sids = [];
      for (let i = 0; i <= PER_ADDRESS; i++) {
        const res = await handshake(port, from);
        if (res.status === 200) sids.push(sidOf(res));
        else assert.equal(res.status, 503);
      }
      return { from, sids };
    }));
    let counts = await held(waiting);
    for (const n of counts) assert.ok(n <= PER_ADDRESS, `one address holds ${n} waiting sessions`);
    assert.equal(counts.reduce((a, b) => a + b, 0), MAX_UNJOINED);
    const newcomer = await handshake(port, "127.0.0.100");
    assert.equal(newcomer.status, 200, "a newcomer was refused while others held more than it");
    counts = await held(waiting);
    assert.equal(counts.reduce((a, b) => a + b, 0), MAX_UNJOINED - 1);
    for (const { from, sids } of waiting) for (const sid of sids) await post(from, sid, "1");
    await post("127.0.0.100", sidOf(newcomer), "1");

    // Then each joins as many as its share of sessions allows, and one more.
    const joined = await Promise.all(ADDRESSES.map(async (from) => {
      const sids = [];
      for (let i = 0; i <= 2 * PER_ADDRESS; i++) {
        const res = await handshake(port, from);
        if (res.status !== 200) continue;
        if ((await post(from, sidOf(res), "40")).text === "ok") sids.push(sidOf(res));
      }
      return { from, sids };
    }));
    counts = await held(joined);
    for (const n of counts) assert.ok(n <= 2 * PER_ADDRESS, `one address holds ${n} sessions`);
    assert.equal(counts.reduce((a, b) => a + b, 0), MAX_SESSIONS);
  });
});
