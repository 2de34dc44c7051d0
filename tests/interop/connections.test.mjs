// The whole program under many connections: it lifts its descriptor limit at start, idle
// connections do not lock clients out, and a stop closes WebSocket clients in order.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import net from "node:net";
import { cannotRun } from "../support/cannot_run.mjs";
import { ON_WINDOWS, testOn, makeHome, startProgram, stopProgram, delay, SERVER_BINARY } from "./lib/program.mjs";
import { RawWebSocket } from "./lib/rawws.mjs";

const LOW_LIMIT = 256;
// One address may hold 128 connections: the idle ones come from several, as from many devices,
// and the client that must be served from yet another (127.0.0.1).
const IDLE_ADDRESSES = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"];

function openFilesLimit(pid) {
  const m = /^Max open files\s+(\d+|unlimited)\s+(\d+|unlimited)/m.exec(readFileSync(`/proc/${pid}/limits`, "utf8"));
  return { soft: m[1], hard: m[2] };
}

// The program started with a soft limit of LOW_LIMIT descriptors. Per system: Windows has no
// such limit on sockets, so there the program starts as it is.
function startLimited(home) {
  if (ON_WINDOWS) return startProgram({ home });
  return startProgram({ home, binary: "/bin/bash", args: ["-c", `ulimit -Sn ${LOW_LIMIT} && exec "$0"`, SERVER_BINARY] });
}

const hardLimit = existsSync("/proc/self/limits") ? openFilesLimit(process.pid).hard : "0";
const skip = cannotRun(!ON_WINDOWS && hardLimit !== "unlimited" && Number(hardLimit) < 2 * LOW_LIMIT + 200
  && `the hard descriptor limit ${hardLimit} is below ${2 * LOW_LIMIT + 200} (ulimit -Hn)`);

testOn("linux", "the descriptor limit (RLIMIT_NOFILE, seen in /proc/PID/limits); a Windows process has no soft limit to lift",
  "the soft descriptor limit is lifted to the hard one at start", { skip }, async () => {
  const home = makeHome();
  const run = await startLimited(home.dir);
  try {
    const { soft, hard } = openFilesLimit(run.child.pid);
    assert.notEqual(soft, String(LOW_LIMIT));
    if (hard !== "unlimited") assert.equal(soft, hard);
  } finally {
    assert.equal((await stopProgram(run)).code, 0);
    home.cleanup();
  }
});

test(`${LOW_LIMIT + 100} idle connections (beyond the start-up descriptor limit on Linux) leave clients served`, { skip, timeout: 60000 }, async () => {
  const home = makeHome();
  const run = await startLimited(home.dir);
  const idle = [];
  try {
    for (let i = 0; i < LOW_LIMIT + 100; i++) {
      const socket = net.connect({ port: run.port, host: "127.0.0.1", localAddress: IDLE_ADDRESSES[i % IDLE_ADDRESSES.length] });
      socket.on("error", () => {});
      idle.push(socket);
      await new Promise((resolve) => socket.once("connect", resolve).once("close", resolve));
    }
    const started = performance.now();
    const res = await fetch(`http://127.0.0.1:${run.port}/api/server-info`, { signal: AbortSignal.timeout(5000) });
    assert.equal(res.status, 200);
    assert.equal((await res.json()).name, "Zelvaro Server");
    assert.ok(performance.now() - started < 5000);
  } finally {
    for (const socket of idle) socket.destroy();
    assert.equal((await stopProgram(run)).code, 0);
    home.cleanup();
  }
});

// Per system: the Linux run has no display, and its headless server closes every session in
// order. The Windows program under Wine always takes the desktop path (see lib/program.mjs),
// which ends at once on Ctrl+C, as Quit does: there the connection just ends with the process.
test(ON_WINDOWS ? "a stop ends the program with status 0 and its WebSocket connections with it"
  : "a stop sends WebSocket clients \"1\" and Close 1000 before the program ends", { timeout: 20000 }, async () => {
  const home = makeHome();
  const run = await startProgram({ home: home.dir });
  try {
    const ws = await RawWebSocket.connect(run.port, "/socket.io/?EIO=4&transport=websocket");
    assert.match(await ws.next(), /^0\{"sid"/);
    ws.sendText("40");
    assert.match(await ws.next(), /^40\{"sid"/);
    await delay(100);
    const stopped = stopProgram(run);
    if (ON_WINDOWS) {
      await ws.waitClosed();
      for (let i = 0; i < 50 && !ws.closed; i++) await delay(100);
      assert.ok(ws.closed, "the connection ended");
    } else {
      let last;
      for (let i = 0; i < 20 && last !== "1"; i++) last = await ws.next();
      assert.equal(last, "1");
      await ws.waitClosed();
      assert.equal(ws.closeCode, 1000);
    }
    ws.destroy();
    assert.equal((await stopped).code, 0);
  } finally {
    await stopProgram(run);
    home.cleanup();
  }
});
