// The whole program against the official Socket.IO client: every transport mode receives the
// periodic snapshot, `ping` is acknowledged, and the client count follows the connections.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { io } from "socket.io-client";
import { ON_WINDOWS, makeHome, startProgram, stopProgram } from "./lib/program.mjs";

const SNAPSHOT_KEYS = ["cpu", "ram", "gpus", "fps", "frame_time", "fps_smoothing", "rtss_connected",
  "game", "game_id", "afterburner_status", "system", "client_count", "game_executable"];

let home;
let server;
let url;

before(async () => {
  home = makeHome();
  server = await startProgram({ home: home.dir });
  url = `http://127.0.0.1:${server.port}`;
});

after(async () => {
  const { code } = await stopProgram(server);
  home.cleanup();
  assert.equal(code, 0);
});

function connect(options) {
  const socket = io(url, { reconnection: false, forceNew: true, ...options });
  return new Promise((resolve, reject) => {
    socket.once("connect", () => resolve(socket));
    socket.once("connect_error", reject);
  });
}

function nextSnapshots(socket, count, timeoutMs = 8000) {
  return new Promise((resolve, reject) => {
    const got = [];
    const timer = setTimeout(() => { socket.off("hardware_update", onUpdate); reject(new Error(`only ${got.length} snapshots`)); }, timeoutMs);
    function onUpdate(snapshot) {
      got.push({ at: performance.now(), snapshot });
      if (got.length === count) { clearTimeout(timer); socket.off("hardware_update", onUpdate); resolve(got); }
    }
    socket.on("hardware_update", onUpdate);
  });
}

function checkSnapshot(s) {
  assert.deepEqual(Object.keys(s), SNAPSHOT_KEYS);
  assert.deepEqual(Object.keys(s.cpu), ["load", "temp", "freq", "power"]);
  assert.deepEqual(Object.keys(s.ram), ["percent", "used_gb", "total_gb"]);
  assert.deepEqual(Object.keys(s.system), ["hostname", "os"]);
  for (const v of [...Object.values(s.cpu), ...Object.values(s.ram), s.frame_time]) assert.equal(typeof v, "number");
  assert.ok(s.ram.total_gb > 0, "memory comes from the system counters");
  assert.ok(Array.isArray(s.gpus));
  assert.ok(Number.isInteger(s.fps) && Number.isInteger(s.client_count));
  assert.equal(typeof s.fps_smoothing, "boolean");
  assert.equal(s.fps_smoothing, true);
  assert.equal(s.rtss_connected, false);
  assert.equal(s.game, "");
  assert.equal(s.game_id, "");
  assert.equal(s.game_executable, "");
  assert.equal(s.afterburner_status, "ok");
  assert.equal(typeof s.system.hostname, "string");
  // Per system: the kernel's name and release on Linux; "Windows" and the major version on
  // Windows (10 under Wine set to Windows 10, and on Windows 11, which reports 10 too).
  assert.match(s.system.os, ON_WINDOWS ? /^Windows \d+$/ : /^Linux \S+/);
}

for (const [mode, options] of [
  ["websocket only", { transports: ["websocket"] }],
  ["polling only", { transports: ["polling"] }],
  ["polling then upgrade", {}],
]) {
  test(`${mode}: snapshots about every 0.5 s, ping answered with pong`, async () => {
    const socket = await connect(options);
    try {
      const got = await nextSnapshots(socket, 5);
      for (const { snapshot } of got) checkSnapshot(snapshot);
      const gaps = got.slice(1).map((g, i) => g.at - got[i].at);
      const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
      assert.ok(mean > 350 && mean < 1000, `mean gap ${mean} ms`);
      const answer = await socket.timeout(3000).emitWithAck("ping");
      assert.equal(answer, "pong");
      if (mode === "polling then upgrade") assert.equal(socket.io.engine.transport.name, "websocket");
    } finally {
      socket.close();
    }
  });
}

test("client_count follows connects and disconnects", async () => {
  const waitForCount = (socket, n) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`client_count never reached ${n}`)), 5000);
    const on = (s) => { if (s.client_count === n) { clearTimeout(timer); socket.off("hardware_update", on); resolve(); } };
    socket.on("hardware_update", on);
  });
  const a = await connect({ transports: ["websocket"] });
  try {
    await waitForCount(a, 1);
    const b = await connect({ transports: ["polling"] });
    await waitForCount(a, 2);
    b.close();
    await waitForCount(a, 1);
  } finally {
    a.close();
  }
});
