// Socket.IO websocket clients (the official npm client) spread over worker threads, so that the
// load generator's own event loop adds little to the arrival times it records. Each worker
// records, per client, when each `hardware_update` arrived and which broadcast it was: the
// payload's `seq` when it has one (reference server), else a hash of the payload (the same
// broadcast carries the same bytes to every client).
//
// Also the churn generator: new connections at a fixed rate, half through the official client
// closed cleanly, half on a bare TCP socket reset without a close.
import { createRequire } from "node:module";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { RawWs, clientAddress, delay, hashText, nowMs, round } from "./lib.mjs";

const require = createRequire(import.meta.url);

if (!isMainThread && workerData?.role === "pool") runPoolWorker(workerData);
if (!isMainThread && workerData?.role === "churn") runChurnWorker(workerData);

function runPoolWorker({ url, count, base, staggerMs }) {
  const { io } = require("socket.io-client");
  const clients = [];
  let recording = false;
  let arrivals = []; // [client index, key, ms]
  const received = new Array(count).fill(0);
  const disconnects = {};
  let connectErrors = 0;
  let connected = 0;
  let everConnected = 0;
  let pingTimers = [];
  let pingTimes = [];
  let pingErrors = 0;

  (async () => {
    for (let i = 0; i < count; i++) {
      const s = io(url, { transports: ["websocket"], reconnection: false, forceNew: true, timeout: 20000, localAddress: clientAddress(base + i) });
      clients.push(s);
      s.on("connect", () => { connected++; everConnected++; });
      s.on("connect_error", () => connectErrors++);
      s.on("disconnect", (reason) => { connected--; disconnects[reason] = (disconnects[reason] ?? 0) + 1; });
      s.on("hardware_update", (payload) => {
        const t = nowMs();
        if (!recording) return;
        received[i]++;
        arrivals.push(base + i, payload && payload.seq !== undefined ? payload.seq : hashText(JSON.stringify(payload)), t);
      });
      if (staggerMs) await delay(staggerMs);
    }
    const deadline = Date.now() + 30000;
    while (connected + connectErrors < count && Date.now() < deadline) await delay(20);
    parentPort.postMessage({ type: "ready", connected, connectErrors });
  })();

  parentPort.on("message", async (msg) => {
    if (msg.cmd === "record") {
      arrivals = [];
      received.fill(0);
      pingTimes = [];
      pingErrors = 0;
      recording = true;
      // Optional client traffic: every client asks for a `ping` ack every pingEveryMs (random
      // phase), as an app showing its latency does.
      if (msg.pingEveryMs > 0) {
        for (const s of clients) {
          const ping = () => {
            if (!s.connected) return;
            const t0 = nowMs();
            s.timeout(10000).emit("ping", (err) => (err ? pingErrors++ : pingTimes.push(nowMs() - t0)));
          };
          const first = setTimeout(() => { ping(); pingTimers.push(setInterval(ping, msg.pingEveryMs)); }, Math.random() * msg.pingEveryMs);
          pingTimers.push(first);
        }
      }
    } else if (msg.cmd === "report") {
      recording = false;
      for (const t of pingTimers) { clearTimeout(t); clearInterval(t); }
      pingTimers = [];
      parentPort.postMessage({ type: "report", arrivals, received, connected, everConnected, disconnects: { ...disconnects }, connectErrors, pingTimes, pingErrors });
    } else if (msg.cmd === "ping") {
      // Socket.IO `ping` with an acknowledgement on the first `n` connected clients.
      const sample = clients.filter((s) => s.connected).slice(0, msg.n);
      const times = await Promise.all(sample.map((s) => new Promise((resolve) => {
        const t0 = nowMs();
        s.timeout(msg.timeoutMs ?? 5000).emit("ping", (err) => resolve(err ? NaN : nowMs() - t0));
      })));
      parentPort.postMessage({ type: "ping", times });
    } else if (msg.cmd === "emit") {
      const s = clients.find((c) => c.connected);
      s?.emit(msg.event, ...msg.args);
      parentPort.postMessage({ type: "emitted" });
    } else if (msg.cmd === "close") {
      for (const s of clients) s.close();
      parentPort.postMessage({ type: "closed" });
    }
  });
}

function runChurnWorker({ port, url, rate, seconds, lifetimeMs, maxInFlight }) {
  const { io } = require("socket.io-client");
  const figures = { started: 0, joined: 0, failed: 0, skipped_in_flight: 0, clean: 0, reset: 0, join_ms: [] };
  let inFlight = 0;
  const t0 = Date.now();
  let n = 0;

  // Churn connections come from addresses after the pool's (up to 20 000 of them, in turn).
  const address = (k) => clientAddress(20000 + (k % 20000));
  const official = (k) => new Promise((resolve) => {
    const start = nowMs();
    const s = io(url, { transports: ["websocket"], reconnection: false, forceNew: true, timeout: 10000, localAddress: address(k) });
    s.once("connect", () => {
      figures.joined++;
      figures.join_ms.push(nowMs() - start);
      setTimeout(() => { s.close(); figures.clean++; resolve(); }, lifetimeMs);
    });
    s.once("connect_error", () => { figures.failed++; s.close(); resolve(); });
  });
  const raw = async (k) => {
    const start = nowMs();
    let ws;
    try {
      ws = await RawWs.connect(port, { timeoutMs: 10000, localAddress: address(k) });
      await ws.join();
      figures.joined++;
      figures.join_ms.push(nowMs() - start);
      await delay(lifetimeMs);
      ws.reset();
      figures.reset++;
    } catch {
      figures.failed++;
      ws?.destroy();
    }
  };

  const timer = setInterval(() => {
    const elapsed = (Date.now() - t0) / 1000;
    if (elapsed >= seconds) {
      clearInterval(timer);
      const finishWhenIdle = setInterval(() => {
        if (inFlight > 0 && Date.now() - t0 < (seconds + 15) * 1000) return;
        clearInterval(finishWhenIdle);
        const j = figures.join_ms.sort((a, b) => a - b);
        parentPort.postMessage({
          type: "done", ...figures, join_ms: undefined, in_flight_at_end: inFlight,
          join_ms_p50: round(j[Math.floor(j.length * 0.5)] ?? NaN), join_ms_p99: round(j[Math.floor(j.length * 0.99)] ?? NaN),
          join_ms_max: round(j[j.length - 1] ?? NaN),
        });
      }, 100);
      return;
    }
    const due = Math.floor(elapsed * rate) - n;
    for (let i = 0; i < due; i++, n++) {
      if (inFlight >= maxInFlight) { figures.skipped_in_flight++; continue; }
      inFlight++;
      figures.started++;
      (n % 2 ? raw(n) : official(n)).finally(() => inFlight--);
    }
  }, 10);
}

// Main-thread side: `count` clients over `workers` threads.
export class ClientPool {
  constructor(url, count, { workers = 4, staggerMs = 2 } = {}) {
    this.count = count;
    this.workers = [];
    const per = Math.ceil(count / workers);
    for (let w = 0, base = 0; base < count; w++, base += per) {
      const n = Math.min(per, count - base);
      this.workers.push(new Worker(new URL(import.meta.url), { workerData: { role: "pool", url, count: n, base, staggerMs } }));
    }
  }

  _all(msg, type) {
    return Promise.all(this.workers.map((w) => new Promise((resolve) => {
      const on = (m) => { if (m.type === type) { w.off("message", on); resolve(m); } };
      w.on("message", on);
      if (msg) w.postMessage(msg);
    })));
  }

  async ready() {
    const r = await this._all(null, "ready");
    return { connected: r.reduce((a, m) => a + m.connected, 0), connectErrors: r.reduce((a, m) => a + m.connectErrors, 0) };
  }
  record({ pingEveryMs = 0 } = {}) { for (const w of this.workers) w.postMessage({ cmd: "record", pingEveryMs }); }

  async report() {
    const parts = await this._all({ cmd: "report" }, "report");
    const arrivals = [];
    const received = [];
    const disconnects = {};
    let connected = 0, connectErrors = 0, everConnected = 0, pingErrors = 0;
    const pingTimes = [];
    for (const p of parts) {
      pingTimes.push(...p.pingTimes);
      pingErrors += p.pingErrors;
      for (let i = 0; i < p.arrivals.length; i += 3) arrivals.push({ client: p.arrivals[i], key: p.arrivals[i + 1], t: p.arrivals[i + 2] });
      received.push(...p.received);
      connected += p.connected;
      everConnected += p.everConnected;
      connectErrors += p.connectErrors;
      for (const [k, v] of Object.entries(p.disconnects)) disconnects[k] = (disconnects[k] ?? 0) + v;
    }
    return { arrivals, received, connected, everConnected, disconnects, connectErrors, pingTimes, pingErrors };
  }

  async ping(n, timeoutMs) {
    const perWorker = Math.max(1, Math.ceil(n / this.workers.length));
    const parts = await this._all({ cmd: "ping", n: perWorker, timeoutMs }, "ping");
    return parts.flatMap((p) => p.times);
  }
  async emit(event, ...args) {
    const w = this.workers[0];
    await new Promise((resolve) => {
      const on = (m) => { if (m.type === "emitted") { w.off("message", on); resolve(); } };
      w.on("message", on);
      w.postMessage({ cmd: "emit", event, args });
    });
  }
  async close() {
    await this._all({ cmd: "close" }, "closed");
    await delay(200);
    await Promise.all(this.workers.map((w) => w.terminate()));
  }
}

export function runChurn(options) {
  const w = new Worker(new URL(import.meta.url), { workerData: { role: "churn", ...options } });
  return new Promise((resolve, reject) => {
    w.on("message", (m) => { if (m.type === "done") { w.terminate(); resolve(m); } });
    w.on("error", reject);
  });
}

// Broadcast rounds from the arrivals: one round = one key; arrivals of one key more than
// `gapMs` apart are different rounds (two identical snapshots in a row). Spread = last minus
// first arrival of a round, over the rounds that every one of `clients` received.
export function deliverySpread(arrivals, clients, { gapMs = 250 } = {}) {
  const byKey = new Map();
  for (const a of arrivals) {
    if (!byKey.has(a.key)) byKey.set(a.key, []);
    byKey.get(a.key).push(a);
  }
  const rounds = [];
  for (const list of byKey.values()) {
    list.sort((x, y) => x.t - y.t);
    let cur = [list[0]];
    for (let i = 1; i < list.length; i++) {
      if (list[i].t - cur[cur.length - 1].t > gapMs) { rounds.push(cur); cur = []; }
      cur.push(list[i]);
    }
    rounds.push(cur);
  }
  rounds.sort((x, y) => x[0].t - y[0].t);
  const complete = rounds.filter((r) => new Set(r.map((a) => a.client)).size >= clients);
  const spreads = complete.map((r) => r[r.length - 1].t - r[0].t);
  const starts = rounds.map((r) => r[0].t);
  const periods = starts.slice(1).map((t, i) => t - starts[i]);
  return { rounds: rounds.length, complete: complete.length, spreads, periods };
}
