// The whole program against hostile JSON from the network: bodies and packets nested far past
// the parser's bound, objects of very many members and over-long names get their answers, and
// the process stays up and keeps answering everyone else.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { io } from "socket.io-client";
import { makeHome, startProgram, stopProgram } from "./lib/program.mjs";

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
  const { code, signal } = await stopProgram(server);
  home.cleanup();
  workdir.cleanup();
  assert.equal(signal, null);
  assert.equal(code, 0);
});

const namesFile = () => path.join(workdir.dir, "custom_game_names.json");
const nested = (levels) => "[".repeat(levels) + "]".repeat(levels);

async function postName(body, contentType = "text/plain") {
  const res = await fetch(`${url}/api/set-game-name`, { method: "POST", body, headers: { "Content-Type": contentType } });
  return { status: res.status, body: await res.json() };
}

// The process is alive and its routes answer.
async function assertServing() {
  assert.equal(server.child.exitCode, null, `server exited: ${server.stderr()}`);
  const res = await fetch(`${url}/api/server-info`);
  assert.equal(res.status, 200);
  assert.equal((await res.json()).name, "Zelvaro Server");
}

function connect() {
  const socket = io(url, { reconnection: false, forceNew: true, transports: ["websocket"] });
  return new Promise((resolve, reject) => {
    socket.once("connect", () => resolve(socket));
    socket.once("connect_error", reject);
  });
}

const sio = (query, init) => fetch(`${url}/socket.io/?EIO=4&transport=polling${query}`, init);

async function handshake() {
  const res = await sio("");
  assert.equal(res.status, 200);
  return JSON.parse((await res.text()).slice(1)).sid;
}

test("a body nested 25 000 levels deep is refused with 422, and the server goes on", async () => {
  // text/plain: what any web page may send cross-origin without asking first.
  for (const body of [nested(25_000), `{"executable":"a","name":${nested(25_000)}}`, "[".repeat(200_000)]) {
    const { status, body: answer } = await postName(body);
    assert.equal(status, 422);
    assert.equal(answer.detail[0].type, "json_invalid");
    assert.equal(answer.detail[0].ctx.error, "JSON nested deeper than 256 levels");
  }
  await assertServing();
  assert.equal(existsSync(namesFile()), false);
});

test("a 40{...} packet nested 25 000 levels deep ends that session only", async () => {
  const other = await connect();
  try {
    const sid = await handshake();
    const res = await sio(`&sid=${sid}`, {
      method: "POST",
      body: `40{"a":${nested(25_000)}}`,
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
    });
    await res.text();
    // The session is closed as for any packet the server must not accept.
    const after = await sio(`&sid=${sid}`);
    const text = await after.text();
    assert.ok(after.status === 400 || text.startsWith("1"), `session still open: ${after.status} ${text.slice(0, 40)}`);

    // A binary event whose placeholder arguments nest as deep, on a joined session.
    const joined = await handshake();
    await (await sio(`&sid=${joined}`, { method: "POST", body: "40" })).text();
    assert.match(await (await sio(`&sid=${joined}`)).text(), /^40\{"sid":/);
    await (await sio(`&sid=${joined}`, {
      method: "POST",
      body: `451-["set_game_name",{"_placeholder":true,"num":0},${nested(25_000)}]`,
    })).text();

    await assertServing();
    // Other clients are not touched.
    const pong = await other.timeout(5000).emitWithAck("ping");
    assert.equal(pong, "pong");
    const fresh = await handshake();
    assert.match(fresh, /^[A-Za-z0-9_-]{20}$/);
  } finally {
    other.close();
  }
});

test("an object of 80 000 members is answered and the server goes on", async () => {
  const members = [];
  for (let i = 0; i < 80_000; i += 1) members.push(`"k${i}":0`);
  const body = `{${members.join(",")}}`;
  assert.ok(body.length < 1024 * 1024);
  const { status, body: answer } = await postName(body, "application/json");
  assert.equal(status, 422);
  assert.deepEqual(answer.detail.map((e) => e.loc), [["body", "executable"], ["body", "name"]]);
  await assertServing();
});

test("over-long names are refused with a clear error, on both entry points", async () => {
  const a = await connect();
  try {
    let announced = 0;
    a.on("game_name_updated", () => { announced += 1; });
    const long = "é".repeat(257);
    assert.deepEqual((await postName(JSON.stringify({ executable: "game.exe", name: long }))).body,
      { success: false, error: "name is longer than 256 characters" });
    assert.deepEqual((await postName(JSON.stringify({ executable: "x".repeat(300), name: "N" }))).body,
      { success: false, error: "executable is longer than 256 characters" });
    // The event gets its (empty) acknowledgement and nothing is announced.
    const ack = await a.timeout(5000).emitWithAck("set_game_name", { executable: "game.exe", name: "n".repeat(600_000) });
    assert.equal(ack, undefined);
    await assertServing();
    assert.equal(announced, 0);
    assert.equal(existsSync(namesFile()), false);
    assert.match(server.stdout(), /Error setting game name: name is longer than 256 characters/);

    // 256 characters are taken.
    const got = new Promise((resolve) => a.once("game_name_updated", resolve));
    assert.deepEqual((await postName(JSON.stringify({ executable: "Game.EXE", name: "é".repeat(256) }))).body,
      { success: true });
    assert.deepEqual(await got, { executable: "Game.EXE", name: "é".repeat(256) });
    assert.deepEqual(JSON.parse(readFileSync(namesFile(), "utf8")), { "game.exe": "é".repeat(256) });
  } finally {
    a.close();
  }
});
