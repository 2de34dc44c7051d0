// The whole program reading an Afterburner shared memory: the snapshot carries its CPU
// temperature, clock and power and its GPU record. The server and the fixture share a private
// mount namespace with its own /dev/shm, so nothing outside the test sees the object.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { io } from "socket.io-client";
import { SERVER_BINARY, makeHome, startProgram, stopProgram } from "./lib/program.mjs";

const WRITER = process.env.ZS_MAHM_FIXTURE_WRITER;
const canUnshare = spawnSync("unshare", ["-m", "true"]).status === 0;

test("Afterburner values reach the snapshot", { skip: !canUnshare ? "cannot create a mount namespace here (needs root)" : !WRITER && "ZS_MAHM_FIXTURE_WRITER not set" }, async () => {
  const home = makeHome();
  const script = 'mount -t tmpfs tmpfs /dev/shm && "$0" && exec "$1"';
  const server = await startProgram({
    home: home.dir,
    binary: "unshare",
    args: ["-m", "--propagation", "private", "sh", "-c", script, WRITER, SERVER_BINARY],
  });
  const socket = io(`http://127.0.0.1:${server.port}`, { transports: ["websocket"], reconnection: false });
  try {
    const snapshot = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no snapshot")), 5000);
      socket.once("hardware_update", (s) => { clearTimeout(timer); resolve(s); });
    });
    assert.deepEqual(snapshot.cpu.temp, 52.2);
    assert.deepEqual(snapshot.cpu.freq, 4650);
    assert.deepEqual(snapshot.cpu.power, 88.3);
    assert.equal(snapshot.gpus.length, 1);
    const gpu = snapshot.gpus[0];
    assert.deepEqual(Object.keys(gpu), ["id", "name", "load", "memory_used", "memory_total", "temperature",
      "clock", "memory_clock", "fan_speed", "power"]);
    assert.equal(gpu.id, "1");
    assert.equal(gpu.name, "GPU 1");
    assert.equal(gpu.load, 97);
    assert.equal(gpu.temperature, 71);
    assert.equal(gpu.clock, 2610);
    assert.equal(gpu.power, 301.5);
  } finally {
    socket.close();
    await stopProgram(server);
    home.cleanup();
  }
});
