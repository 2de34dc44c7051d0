// A well-behaved phone beside an attack: the official socket.io-client 4 on a source address of
// its own, which must connect at once and keep receiving hardware_update without a long gap
// while someone else misbehaves.
//
//   const phone = await Bystander.connect(url, { localAddress: "127.0.0.200" });
//   ... the attack ...
//   phone.check();        // connected within 1 s, no gap over 1 s, never disconnected
//   phone.close();
import http from "node:http";
import assert from "node:assert/strict";
import { io } from "socket.io-client";

// Under ThreadSanitizer (TSAN_OPTIONS set) the program runs several times slower, and an attack
// that moves hundreds of megabytes through it stalls its loop for longer than the plain build
// ever does: the limits in time are three times as wide there. The plain build and the Windows
// build under Wine keep them as they are.
const TIME_SCALE = process.env.TSAN_OPTIONS ? 3 : 1;

export class Bystander {
  // Connects and waits for the first hardware_update; `transports` as the client takes them
  // (polling then upgrade by default).
  static async connect(url, { localAddress = "127.0.0.200", transports, connectLimitMs = 1000 * TIME_SCALE, waitMs = 5000 } = {}) {
    const b = new Bystander();
    const agent = new http.Agent({ keepAlive: true, localAddress });
    b.agent = agent;
    const started = Date.now();
    b.socket = io(url, {
      reconnection: false,
      forceNew: true,
      timeout: waitMs,
      agent,
      localAddress,
      ...(transports ? { transports } : {}),
    });
    b.socket.on("disconnect", (reason) => b.disconnects.push(reason));
    b.socket.on("hardware_update", () => {
      const now = Date.now();
      if (b.last !== undefined) b.maxGapMs = Math.max(b.maxGapMs, now - b.last);
      b.last = now;
      b.updates += 1;
    });
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the bystander on ${localAddress} did not connect within ${waitMs} ms`)), waitMs);
      b.socket.once("connect", () => {
        b.connectMs = Date.now() - started;
        clearTimeout(timer);
        resolve();
      });
      b.socket.once("connect_error", (err) => {
        clearTimeout(timer);
        reject(new Error(`the bystander on ${localAddress} was refused: ${err.message}`));
      });
    });
    b.connectLimitMs = connectLimitMs;
    // The first update starts the gap count.
    const deadline = Date.now() + waitMs;
    while (b.updates === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    assert.ok(b.updates > 0, `the bystander on ${localAddress} got no hardware_update within ${waitMs} ms`);
    return b;
  }

  constructor() {
    this.updates = 0;
    this.maxGapMs = 0;
    this.disconnects = [];
    this.connectMs = undefined;
    this.last = undefined;
  }

  // The gap so far, counting the time since the last update.
  currentGapMs() {
    return Math.max(this.maxGapMs, this.last === undefined ? 0 : Date.now() - this.last);
  }

  // What a report says of it.
  summary() {
    return { connectMs: this.connectMs, updates: this.updates, maxGapMs: this.currentGapMs(), disconnects: this.disconnects };
  }

  check({ maxGapMs = 1000 * TIME_SCALE } = {}) {
    const s = this.summary();
    assert.deepEqual(s.disconnects, [], `the bystander was disconnected: ${JSON.stringify(s)}`);
    assert.ok(s.connectMs <= this.connectLimitMs, `the bystander took ${s.connectMs} ms to connect: ${JSON.stringify(s)}`);
    assert.ok(s.maxGapMs <= maxGapMs, `the bystander went ${s.maxGapMs} ms without hardware_update: ${JSON.stringify(s)}`);
  }

  close() {
    this.socket.close();
    this.agent.destroy();
  }
}
