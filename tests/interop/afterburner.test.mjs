// The whole program reading an Afterburner shared memory: the snapshot carries its CPU
// temperature, clock and power and its GPU record. On Linux the server and the fixture share a
// private mount namespace with its own /dev/shm, so nothing outside the test sees the object. On
// Windows the stand-in tests/support/windows/fake_afterburner.cpp holds the named memory
// "MAHMSharedMemory" (same contents) in the Wine session while the program runs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cannotRun } from "../support/cannot_run.mjs";
import { io } from "socket.io-client";
import {
  ON_WINDOWS, SERVER_BINARY, makeHome, startHelper, startProgram, stopProgram, windowsProgram,
} from "./lib/program.mjs";

const WRITER = ON_WINDOWS ? windowsProgram("fake_afterburner.exe") : process.env.ZS_MAHM_FIXTURE_WRITER;
const canUnshare = ON_WINDOWS || spawnSync("unshare", ["-m", "true"]).status === 0;

// The program with the memory in place: on Linux the writer runs first inside the namespace;
// on Windows it is started beside the program and stopped after it.
async function startWithMemory(home) {
  if (!ON_WINDOWS) {
    const script = 'mount -t tmpfs tmpfs /dev/shm && "$0" && exec "$1"';
    const server = await startProgram({
      home,
      binary: "unshare",
      args: ["-m", "--propagation", "private", "sh", "-c", script, WRITER, SERVER_BINARY],
    });
    return { server, stop: () => stopProgram(server) };
  }
  const writer = startHelper(WRITER, ["MAHMSharedMemory", "120"]);
  try {
    await writer.waitFor(/^ready \d+$/);
    const server = await startProgram({ home });
    return {
      server,
      stop: async () => {
        await stopProgram(server);
        writer.child.kill("SIGTERM");
        await writer.exited;
      },
    };
  } catch (e) {
    writer.child.kill("SIGTERM");
    await writer.exited;
    throw e;
  }
}

const skip = cannotRun(!canUnshare ? "cannot create a mount namespace here (unshare -m; needs root)"
  : !WRITER && "no Afterburner memory writer given (ZS_MAHM_FIXTURE_WRITER / ZS_WINDOWS_TEST_PROGRAMS)");

test("Afterburner values reach the snapshot", { skip }, async () => {
  const home = makeHome();
  const { server, stop } = await startWithMemory(home.dir);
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
    await stop();
    home.cleanup();
  }
});
