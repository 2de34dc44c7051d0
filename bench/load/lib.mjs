// Shared pieces of the load and fault scripts: arguments, a private server instance, /proc
// figures, small HTTP and raw WebSocket clients, percentiles and the summary/exit rule.
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const BENCH_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const REPO_DIR = path.resolve(BENCH_DIR, "..");
export const DEFAULT_BINARY = path.join(REPO_DIR, "build/default/zelvaro-server");
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

export const delay = (ms) => new Promise((r) => setTimeout(r, ms));
export const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // monotonic, same clock in every worker
export const round = (x, digits = 1) => (Number.isFinite(x) ? Math.round(x * 10 ** digits) / 10 ** digits : x);

// --name value pairs; a flag without a value (or followed by another flag) is "true".
export function parseArgs(defaults) {
  const out = { ...defaults };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) {
    if (!argv[i].startsWith("--")) continue;
    const key = argv[i].slice(2);
    const next = argv[i + 1];
    const value = next === undefined || next.startsWith("--") ? "true" : (i++, next);
    out[key] = typeof defaults[key] === "number" ? Number(value) : value;
  }
  return out;
}

export function percentile(values, p) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const idx = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[idx];
}
export function stats(values, digits = 1) {
  if (!values.length) return { n: 0 };
  const sum = values.reduce((a, b) => a + b, 0);
  return {
    n: values.length,
    min: round(Math.min(...values), digits),
    p50: round(percentile(values, 50), digits),
    p99: round(percentile(values, 99), digits),
    max: round(Math.max(...values), digits),
    mean: round(sum / values.length, digits),
  };
}

export function hashText(text) {
  return createHash("sha1").update(text).digest("base64").slice(0, 16);
}

// Soft descriptor limit of this Node process (it cannot raise its own: run `ulimit -n` first).
export function ownFdLimit() {
  const m = /Max open files\s+(\d+|unlimited)/.exec(readFileSync("/proc/self/limits", "utf8"));
  return !m || m[1] === "unlimited" ? Infinity : Number(m[1]);
}
export function requireFdLimit(needed) {
  const have = ownFdLimit();
  if (have < needed) {
    console.error(`this run needs about ${needed} descriptors in Node, the soft limit is ${have}: run \`ulimit -n ${Math.max(needed, 8192)}\` in the calling shell first`);
    process.exit(2);
  }
}

export function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}
export function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) : NaN;
  } catch {
    return NaN;
  }
}
export function openFds(pid) {
  try {
    const m = /FDSize:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) : NaN;
  } catch {
    return NaN;
  }
}
export const mib = (kib) => round(kib / 1024, 1);

// CPU use of a process between start() and read(), in percent of one core.
export function cpuMeter(pid) {
  let t0 = cpuTicks(pid);
  let w0 = nowMs();
  return {
    restart() { t0 = cpuTicks(pid); w0 = nowMs(); },
    read() {
      const wall = (nowMs() - w0) / 1000;
      return round(((cpuTicks(pid) - t0) / TICKS_PER_SECOND / wall) * 100, 1);
    },
  };
}

export function loadAverage() {
  try {
    return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).map(Number);
  } catch {
    return [];
  }
}

// A server instance of its own: storage folder, working directory (custom_game_names.json)
// and lock folder in one temporary folder, so parallel runs never meet. `nofile` sets the soft
// descriptor limit of the server through the shell (lowering always works, raising only up to
// the hard limit).
export async function startServer({ binary = DEFAULT_BINARY, nofile, hardNofile = false, home, env = {}, command, timeoutMs = 15000 } = {}) {
  const own = !home;
  home ??= mkdtempSync(path.join(tmpdir(), "zs-load-"));
  const environment = {
    PATH: process.env.PATH,
    HOME: home,
    LOCALAPPDATA: home,
    XDG_RUNTIME_DIR: home,
    FPS_HOST: "127.0.0.1",
    FPS_PORT: "0",
    ZS_MDNS: "off",  // no service record on the machine's network
    DISPLAY: "",
    ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
    ...env,
  };
  // Soft limit only by default (the hard one stays, as on a desktop); hardNofile sets both.
  const program = command ?? [binary];
  const flag = hardNofile ? "-n" : "-Sn";
  const [cmd, argv] = nofile
    ? ["sh", ["-c", `ulimit ${flag} ${Number(nofile)} 2>/dev/null || ulimit -Sn "$(ulimit -Hn)"; exec "$0" "$@"`, ...program]]
    : [program[0], program.slice(1)];
  const child = spawn(cmd, argv, { cwd: home, env: environment, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => { if (out.length < 1 << 20) out += d; });
  child.stderr.on("data", (d) => { if (err.length < 1 << 20) err += d; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  let exitInfo = null;
  exited.then((info) => (exitInfo = info));
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server reported no port; stdout: ${out} stderr: ${err}`)), timeoutMs);
    const check = () => {
      const m = /listening on \S+:(\d+)/i.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    };
    child.stdout.on("data", check);
    child.on("error", (e) => { clearTimeout(timer); reject(e); });
    exited.then(({ code, signal }) => { clearTimeout(timer); reject(new Error(`server exited (${code ?? signal}): ${err}`)); });
  });
  return {
    child,
    pid: child.pid,
    port,
    home,
    url: `http://127.0.0.1:${port}`,
    exited,
    stdout: () => out,
    stderr: () => err,
    alive: () => exitInfo === null,
    exitInfo: () => exitInfo,
    async stop({ signal = "SIGTERM", keepHome = false } = {}) {
      if (exitInfo === null) {
        try { process.kill(child.pid, signal); } catch {}
        const forced = setTimeout(() => { try { process.kill(child.pid, "SIGKILL"); } catch {} }, 5000);
        await exited;
        clearTimeout(forced);
      }
      if (own && !keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

// Either a server of our own (--binary, default build/default) or one already running (--url).
export async function serverFromArgs(args, options = {}) {
  if (args.url) {
    const u = new URL(args.url);
    return { pid: args.pid ? Number(args.pid) : undefined, port: Number(u.port), url: args.url.replace(/\/$/, ""),
             alive: () => true, stop: async () => {}, external: true };
  }
  return startServer({ binary: path.resolve(args.binary ?? DEFAULT_BINARY), ...options });
}

// One HTTP/1.1 request on a fresh connection; resolves { status, body, ms } or { error, ms }.
export function httpRequest(port, { method = "GET", path: target = "/api/server-info", headers = {}, body, timeoutMs = 5000 } = {}) {
  return new Promise((resolve) => {
    const t0 = nowMs();
    const sock = net.connect({ host: "127.0.0.1", port });
    let buf = Buffer.alloc(0);
    let done = false;
    const finish = (res) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      sock.destroy();
      resolve({ ...res, ms: round(nowMs() - t0, 2) });
    };
    const timer = setTimeout(() => finish({ error: "timeout" }), timeoutMs);
    sock.setNoDelay(true);
    sock.on("connect", () => {
      const payload = body === undefined ? null : Buffer.isBuffer(body) ? body : Buffer.from(body);
      const head = [`${method} ${target} HTTP/1.1`, `Host: 127.0.0.1:${port}`, "Connection: close"];
      for (const [k, v] of Object.entries(headers)) head.push(`${k}: ${v}`);
      if (payload) head.push(`Content-Length: ${payload.length}`);
      sock.write(head.join("\r\n") + "\r\n\r\n");
      if (payload) sock.write(payload);
    });
    sock.on("data", (d) => {
      buf = Buffer.concat([buf, d]);
      const end = buf.indexOf("\r\n\r\n");
      if (end < 0) return;
      const headText = buf.subarray(0, end).toString("latin1");
      const status = Number(/^HTTP\/1\.\d (\d{3})/.exec(headText)?.[1]);
      const len = Number(/\r\ncontent-length:\s*(\d+)/i.exec(headText)?.[1] ?? NaN);
      const bodyBytes = buf.subarray(end + 4);
      if (Number.isFinite(len) && bodyBytes.length >= len) finish({ status, body: bodyBytes.subarray(0, len).toString() });
    });
    sock.on("end", () => {
      const end = buf.indexOf("\r\n\r\n");
      if (end < 0) return finish({ error: buf.length ? "bad response" : "closed without response" });
      const status = Number(/^HTTP\/1\.\d (\d{3})/.exec(buf.toString("latin1"))?.[1]);
      finish({ status, body: buf.subarray(end + 4).toString() });
    });
    sock.on("error", (e) => finish({ error: e.code ?? e.message }));
  });
}

export async function clientCount(port) {
  const r = await httpRequest(port, { timeoutMs: 2000 });
  try {
    return JSON.parse(r.body).clients;
  } catch {
    return NaN;
  }
}

// The source address of client `i` of a load script: one of its own in 127.1.0.0/16, as from
// as many phones (the server lets one address hold 64 sessions and make 20 handshakes a second).
export function clientAddress(i) {
  return `127.1.${Math.floor(i / 250) % 250}.${(i % 250) + 1}`;
}

// A WebSocket client on a bare TCP socket, so the scripts can stop reading, reset the
// connection or send what no library would. Engine.IO v4 WebSocket-only session.
export class RawWs {
  // `localAddress`: another 127.0.0.x source address, as a second host on the network.
  static connect(port, { query = "EIO=4&transport=websocket", timeoutMs = 5000, localAddress } = {}) {
    return new Promise((resolve, reject) => {
      const sock = net.connect({ host: "127.0.0.1", port, ...(localAddress ? { localAddress } : {}) });
      const ws = new RawWs(sock);
      const timer = setTimeout(() => { sock.destroy(); reject(new Error("websocket handshake timeout")); }, timeoutMs);
      sock.on("error", (e) => { clearTimeout(timer); reject(e); });
      sock.on("connect", () => {
        sock.setNoDelay(true);
        sock.write(`GET /socket.io/?${query} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
                   `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\n` +
                   "Sec-WebSocket-Version: 13\r\n\r\n");
      });
      ws.onHandshake = (ok, head) => {
        clearTimeout(timer);
        ok ? resolve(ws) : (sock.destroy(), reject(new Error(`websocket refused: ${head.split("\r\n")[0]}`)));
      };
    });
  }

  constructor(sock) {
    this.sock = sock;
    this.buf = Buffer.alloc(0);
    this.upgraded = false;
    this.messages = [];      // text messages, in order
    this.bytesIn = 0;
    this.closeCode = undefined; // code of a Close frame from the server, if one came
    this.ended = false;      // the server closed or reset the TCP connection
    this.onMessage = null;
    this.closed = new Promise((resolve) => sock.on("close", () => { this.ended = true; resolve(); }));
    sock.on("error", () => {});
    sock.on("data", (d) => this._data(d));
  }

  _data(d) {
    this.bytesIn += d.length;
    this.buf = Buffer.concat([this.buf, d]);
    if (!this.upgraded) {
      const end = this.buf.indexOf("\r\n\r\n");
      if (end < 0) return;
      const head = this.buf.subarray(0, end).toString("latin1");
      this.buf = this.buf.subarray(end + 4);
      this.upgraded = / 101 /.test(head.split("\r\n")[0]);
      this.onHandshake?.(this.upgraded, head);
      if (!this.upgraded) return;
    }
    for (;;) {
      if (this.buf.length < 2) return;
      const opcode = this.buf[0] & 0x0f;
      let len = this.buf[1] & 0x7f;
      let off = 2;
      if (len === 126) { if (this.buf.length < 4) return; len = this.buf.readUInt16BE(2); off = 4; }
      else if (len === 127) { if (this.buf.length < 10) return; len = Number(this.buf.readBigUInt64BE(2)); off = 10; }
      if (this.buf.length < off + len) return;
      const payload = this.buf.subarray(off, off + len);
      this.buf = this.buf.subarray(off + len);
      if (opcode === 1) {
        const text = payload.toString();
        if (text === "2") this.send("3"); // Engine.IO heartbeat
        this.messages.push(text);
        this.onMessage?.(text);
      } else if (opcode === 8) {
        this.closeCode = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
      } else if (opcode === 9) {
        this._frame(0xa, payload);
      }
    }
  }

  _frame(opcode, payload) {
    const mask = randomBytes(4);
    const len = payload.length;
    const head = len < 126 ? Buffer.from([0x80 | opcode, 0x80 | len])
      : len < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, len >> 8, len & 0xff])
      : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(len)); return b; })()]);
    const masked = Buffer.allocUnsafe(len);
    for (let i = 0; i < len; i++) masked[i] = payload[i] ^ mask[i & 3];
    return this.sock.write(Buffer.concat([head, mask, masked]));
  }

  send(text) {
    if (this.sock.destroyed) return false;
    return this._frame(1, Buffer.from(text));
  }

  // Resolves with the first text message (already received or still to come) passing `test`.
  waitFor(test, timeoutMs = 5000) {
    const found = this.messages.find(test);
    if (found !== undefined) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const prev = this.onMessage;
      const timer = setTimeout(() => { this.onMessage = prev; reject(new Error("no such message in time")); }, timeoutMs);
      this.onMessage = (text) => {
        prev?.(text);
        if (test(text)) { clearTimeout(timer); this.onMessage = prev; resolve(text); }
      };
    });
  }

  // Engine.IO open, then the Socket.IO CONNECT and its reply.
  async join() {
    await this.waitFor((t) => t.startsWith("0{"));
    this.send("40");
    await this.waitFor((t) => t.startsWith("40"));
    return this;
  }

  stopReading() { this.sock.pause(); }
  resumeReading() { this.sock.resume(); }
  reset() { this.sock.resetAndDestroy(); }
  destroy() { this.sock.destroy(); }
}

// Ends the run: prints the summary as JSON and exits 1 when a named criterion failed.
export function finish(summary, checks) {
  const failed = Object.entries(checks).filter(([, ok]) => !ok).map(([name]) => name);
  summary.checks = checks;
  summary.pass = failed.length === 0;
  console.log(JSON.stringify(summary, null, 2));
  if (failed.length) console.error(`FAILED: ${failed.join(", ")}`);
  process.exit(failed.length ? 1 : 0);
}
