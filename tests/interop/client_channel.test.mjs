// The whole program against the official Socket.IO client: `request_data` answers the asking
// client alone with the on-request snapshot, and `set_game_name` stores the name in the working
// directory's custom names file and announces it to every client, the sender included.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { io } from "socket.io-client";
import { delay, makeHome, startProgram, stopProgram } from "./lib/program.mjs";

const ON_REQUEST_KEYS = ["cpu", "ram", "gpus", "fps", "fps_smoothing", "rtss_connected",
  "game", "game_id", "afterburner_status", "system", "client_count", "game_executable"];

let home;
let workdir;
let server;
let url;

before(async () => {
  home = makeHome();
  workdir = makeHome();
  server = await startProgram({ home: home.dir, cwd: workdir.dir });
  url = `http://127.0.0.1:${server.port}`;
});

after(async () => {
  const { code } = await stopProgram(server);
  home.cleanup();
  workdir.cleanup();
  assert.equal(code, 0);
});

function connect(options = { transports: ["websocket"] }) {
  const socket = io(url, { reconnection: false, forceNew: true, ...options });
  return new Promise((resolve, reject) => {
    socket.once("connect", () => resolve(socket));
    socket.once("connect_error", reject);
  });
}

// Resolves with the first event `name` whose payload passes `accept`, or null after `ms`.
function nextEvent(socket, name, ms, accept = () => true) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => { socket.off(name, on); resolve(null); }, ms);
    function on(payload) {
      if (!accept(payload)) return;
      clearTimeout(timer);
      socket.off(name, on);
      resolve(payload);
    }
    socket.on(name, on);
  });
}

// Periodic snapshots always carry `frame_time`; the on-request one never does.
const onRequest = (s) => !("frame_time" in s);
const periodic = (s) => "frame_time" in s;

test("request_data answers the requester alone with the on-request snapshot", async () => {
  const a = await connect();
  const b = await connect({ transports: ["polling"] });
  try {
    // Both are in the registry once the loop counts them.
    assert.ok(await nextEvent(a, "hardware_update", 5000, (s) => periodic(s) && s.client_count === 2));
    let extraOnB = 0;
    b.on("hardware_update", (snapshot) => { if (onRequest(snapshot)) extraOnB += 1; });
    const answer = nextEvent(a, "hardware_update", 12000, onRequest);
    a.emit("request_data");
    const s = await answer;
    assert.ok(s, "no on-request snapshot within 12 s");
    assert.deepEqual(Object.keys(s), ON_REQUEST_KEYS);
    assert.deepEqual(Object.keys(s.cpu), ["load", "temp", "freq"]);
    assert.deepEqual(Object.keys(s.ram), ["percent", "used_gb", "total_gb"]);
    assert.ok(s.ram.total_gb > 0);
    assert.equal(s.fps, 0);
    assert.equal(s.rtss_connected, false);
    assert.equal(s.game, "");
    assert.equal(s.game_id, "");
    assert.equal(s.client_count, 2);
    assert.equal(s.game_executable, "");
    assert.equal(s.afterburner_status, "ok");
    // Give a wrongly broadcast copy time to reach the other client, then stop waiting.
    await delay(1500);
    assert.equal(extraOnB, 0, "the other client received the on-request snapshot");
  } finally {
    a.close();
    b.close();
  }
});

test("set_game_name without a name or an executable does nothing", async () => {
  const a = await connect();
  const b = await connect();
  try {
    const seenA = nextEvent(a, "game_name_updated", 1500);
    const seenB = nextEvent(b, "game_name_updated", 1500);
    a.emit("set_game_name", { executable: "Game.exe", name: "" });
    a.emit("set_game_name", { name: "Some Game" });
    assert.equal(await seenA, null);
    assert.equal(await seenB, null);
    assert.equal(existsSync(path.join(workdir.dir, "custom_game_names.json")), false);
  } finally {
    a.close();
    b.close();
  }
});

test("set_game_name stores the lower-case key and tells every client, the sender included", async () => {
  const a = await connect();
  const b = await connect({ transports: ["polling"] });
  try {
    const gotA = nextEvent(a, "game_name_updated", 5000);
    const gotB = nextEvent(b, "game_name_updated", 5000);
    a.emit("set_game_name", { name: "Mein Spiel", executable: "MyGame.EXE" });
    for (const got of [await gotA, await gotB]) {
      assert.ok(got, "no game_name_updated within 5 s");
      assert.deepEqual(Object.keys(got), ["executable", "name"]);
      assert.deepEqual(got, { executable: "MyGame.EXE", name: "Mein Spiel" });
    }
    const stored = JSON.parse(readFileSync(path.join(workdir.dir, "custom_game_names.json"), "utf8"));
    assert.deepEqual(stored, { "mygame.exe": "Mein Spiel" });
    // Snapshots keep naming games by their process names.
    const next = await nextEvent(a, "hardware_update", 5000, periodic);
    assert.ok(next);
    assert.equal(next.game, "");
  } finally {
    a.close();
    b.close();
  }
});

test("a flood of set_game_name: every event acknowledged, the renames within the limit stored and announced first, the rest dropped", async () => {
  const COUNT = 500;
  const a = await connect();
  const b = await connect({ transports: ["polling"] });
  try {
    const seenA = new Map();
    const seenB = new Map();
    a.on("game_name_updated", (u) => seenA.set(u.executable, u.name));
    b.on("game_name_updated", (u) => seenB.set(u.executable, u.name));
    const ackedUnseen = new Set();
    const started = Date.now();
    const acks = [];
    for (let i = 0; i < COUNT; i += 1) {
      const executable = `Flood${i}.exe`;
      acks.push(a.timeout(20000).emitWithAck("set_game_name", { executable, name: `Flood ${i}` }).then((ack) => {
        // A stored name reaches the sender before the acknowledgement of its own event.
        if (!seenA.has(executable)) ackedUnseen.add(executable);
        return ack;
      }));
    }
    const answers = await Promise.all(acks);
    const elapsedS = (Date.now() - started) / 1000;
    assert.equal(answers.length, COUNT);
    for (const ack of answers) assert.equal(ack, undefined);  // the event has no result
    // One session may rename 10 times a second after a burst of 10: the flood is mostly dropped.
    assert.ok(seenA.size >= 1, "no rename of the flood was stored");
    assert.ok(seenA.size <= 10 + Math.ceil(10 * elapsedS) + 1, `${seenA.size} renames in ${elapsedS} s went through`);
    for (const executable of seenA.keys()) assert.ok(!ackedUnseen.has(executable), `ack of ${executable} before its game_name_updated`);
    for (let waited = 0; seenB.size < seenA.size && waited < 10000; waited += 100) await delay(100);
    assert.deepEqual([...seenB].sort(), [...seenA].sort());
    // The file holds exactly the names announced.
    const stored = JSON.parse(readFileSync(path.join(workdir.dir, "custom_game_names.json"), "utf8"));
    for (let i = 0; i < COUNT; i += 1) {
      const executable = `Flood${i}.exe`;
      assert.equal(stored[executable.toLowerCase()], seenA.has(executable) ? `Flood ${i}` : undefined, executable);
    }
  } finally {
    a.close();
    b.close();
  }
});
