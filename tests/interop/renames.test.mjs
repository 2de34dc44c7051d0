// Rename floods against the whole program, each beside well-behaved phones (the official
// socket.io-client on source addresses of their own): a burst of the largest renames over raw
// WebSockets of one host, a flood of POST /api/set-game-name from one address, and a store filled from many
// addresses. The phones must stay connected with no gap in hardware_update; the flood is
// limited per session and per address; the custom names file stays within about 1 MB.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { readFileSync, statSync } from "node:fs";
import path from "node:path";
import { Bystander } from "./lib/bystander.mjs";
import { RawWebSocket } from "./lib/rawws.mjs";
import { delay, makeHome, startProgram, stopProgram } from "./lib/program.mjs";

const STORE_BOUND = 1_048_576;
const EMOJI = "\u{1F600}"; // four bytes in UTF-8, twelve in the file (a surrogate pair of \u escapes)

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

const namesFile = () => path.join(workdir.dir, "custom_game_names.json");
const storedNames = () => {
  try {
    return JSON.parse(readFileSync(namesFile(), "utf8"));
  } catch (e) {
    if (e.code === "ENOENT") return {};
    throw e;
  }
};

// 256 characters: `tag` then four-byte characters.
const longText = (tag) => tag + EMOJI.repeat(256 - [...tag].length);

// Phones on their own addresses, one per transport, counting the announcements they hear.
async function phones(first) {
  const ws = await Bystander.connect(url, { localAddress: `127.0.0.${first}`, transports: ["websocket"] });
  const polling = await Bystander.connect(url, { localAddress: `127.0.0.${first + 1}`, transports: ["polling"] });
  const all = [ws, polling];
  for (const p of all) {
    p.announced = new Map();
    p.socket.on("game_name_updated", (u) => p.announced.set(u.executable, u.name));
  }
  return all;
}

// POST /api/set-game-name through `agent`: { status, body }.
function postName(agent, executable, name) {
  const body = JSON.stringify({ executable, name });
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port: server.port, path: "/api/set-game-name", method: "POST", agent, timeout: 15000,
        headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (d) => (text += d));
        res.on("end", () => resolve({ status: res.statusCode, body: JSON.parse(text) }));
      });
    req.on("timeout", () => req.destroy(new Error("no answer within 15 s")));
    req.on("error", reject);
    req.end(body);
  });
}

const agentFrom = (localAddress, maxSockets = 8) => new http.Agent({ keepAlive: true, maxSockets, localAddress });

test("a burst of 600 of the largest renames over raw WebSockets of one address drops no phone and is limited", async () => {
  const watchers = await phones(200);
  // Three sessions of one host, 200 renames each.
  const attackers = [];
  try {
    for (let a = 0; a < 3; a++) {
      const ws = await RawWebSocket.connect(server.port, "/socket.io/?EIO=4&transport=websocket", { localAddress: "127.0.0.2" });
      attackers.push(ws);
      assert.equal(ws.status, 101);
      assert.match(await ws.next(), /^0\{/);
      ws.sendText("40");
      assert.match(await ws.next(), /^40\{/);
    }
    const started = Date.now();
    const name = EMOJI.repeat(256);
    let sent = 0;
    const rename = () => {
      const executable = longText(String(sent).padStart(4, "0"));
      attackers[sent % 3].sendText(`42${JSON.stringify(["set_game_name", { executable, name }])}`);
      sent += 1;
    };
    for (let i = 0; i < 600; i++) rename();
    // Then 300 a second more while the phones are watched and the phone renames.
    const flood = setInterval(() => { for (let i = 0; i < 30; i++) rename(); }, 100);
    let stored = [];
    try {
      for (let waited = 0; waited < 4000; waited += 100) await delay(100);
      for (const p of watchers) p.check();
      // The phone on its own address still renames at once, over its WebSocket.
      const [wsPhone, pollingPhone] = watchers;
      const heard = new Promise((resolve) => {
        const timer = setTimeout(() => resolve(null), 5000);
        pollingPhone.socket.on("game_name_updated", (u) => {
          if (u.executable === "Phone.exe") { clearTimeout(timer); resolve(u); }
        });
      });
      await wsPhone.socket.timeout(5000).emitWithAck("set_game_name", { executable: "Phone.exe", name: "Phone's game" });
      assert.equal(storedNames()["phone.exe"], "Phone's game");
      assert.deepEqual(await heard, { executable: "Phone.exe", name: "Phone's game" });
    } finally {
      clearInterval(flood);
    }
    const elapsedS = (Date.now() - started) / 1000;
    for (const ws of attackers) ws.destroy();
    // Renames taken before the attackers went may still be written (a write a second at most).
    let count = -1;
    for (let still = 0, waited = 0; still < 1500 && waited < 8000; waited += 250) {
      await delay(250);
      const now = Object.keys(storedNames()).length;
      still = now === count ? still + 250 : 0;
      count = now;
    }
    stored = Object.keys(storedNames()).filter((k) => k !== "phone.exe");
    assert.ok(stored.length >= 1, "nothing of the burst was stored");
    // One address: a burst of 20, then 10 a second, however many sessions it opens.
    assert.ok(stored.length <= 20 + Math.ceil(10 * elapsedS), `${stored.length} of ${sent} renames stored in ${elapsedS} s`);
    // Every stored name reaches every phone, once.
    for (let waited = 0; waited < 5000 && watchers.some((p) => p.announced.size < stored.length + 1); waited += 100) await delay(100);
    for (const p of watchers) {
      assert.equal(p.announced.size, stored.length + 1);
      for (const [executable, n] of p.announced) {
        if (executable === "Phone.exe") continue;
        assert.ok(stored.includes(executable.toLowerCase()));
        assert.equal(n, name);
      }
    }
    for (const p of watchers) p.check();
  } finally {
    for (const ws of attackers) ws.destroy();
    for (const p of watchers) p.close();
  }
});

test("a flood of POST /api/set-game-name from one address gets 429 past the limit; another address still renames", async () => {
  const watchers = await phones(210);
  const flooder = agentFrom("127.0.0.3", 60);
  const owner = agentFrom("127.0.0.4", 1);
  try {
    const started = Date.now();
    const answers = await Promise.all(Array.from({ length: 120 }, (_, i) => postName(flooder, `HttpFlood${i}.exe`, `Flood ${i}`)));
    const elapsedS = (Date.now() - started) / 1000;
    const ok = answers.filter((a) => a.status === 200);
    const limited = answers.filter((a) => a.status === 429);
    assert.equal(ok.length + limited.length, answers.length, JSON.stringify(answers.find((a) => a.status !== 200 && a.status !== 429)));
    for (const a of ok) assert.deepEqual(a.body, { success: true });
    for (const a of limited) {
      assert.equal(a.body.success, false);
      assert.match(a.body.error, /too many renames/);
    }
    assert.ok(limited.length > 0, "no rename was refused");
    // An address: a burst of 20, then 10 a second.
    assert.ok(ok.length >= 1 && ok.length <= 20 + Math.ceil(10 * elapsedS), `${ok.length} renames went through in ${elapsedS} s`);

    const mine = await postName(owner, "OwnersGame.EXE", "Owner's Game");
    assert.equal(mine.status, 200);
    assert.deepEqual(mine.body, { success: true });
    const stored = storedNames();
    assert.equal(stored["ownersgame.exe"], "Owner's Game");
    const flooded = Object.keys(stored).filter((k) => k.startsWith("httpflood"));
    assert.equal(flooded.length, ok.length);
    for (const p of watchers) p.check();
  } finally {
    flooder.destroy();
    owner.destroy();
    for (const p of watchers) p.close();
  }
});

test("the store filled from many addresses stops at about 1 MB; the owner still renames, also after a restart", async () => {
  let watchers = await phones(220);
  const agents = Array.from({ length: 12 }, (_, i) => agentFrom(`127.0.0.${10 + i}`, 20));
  const owner = agentFrom("127.0.0.5", 1);
  try {
    // About 6 KB a name in the file: 240 of them would take 1.5 MB.
    const already = Object.keys(storedNames()).length;
    const jobs = [];
    for (let a = 0; a < agents.length; a++) {
      for (let i = 0; i < 20; i++) {
        const tag = `f${String(a).padStart(2, "0")}${String(i).padStart(2, "0")}`;
        jobs.push(postName(agents[a], longText(tag), longText(tag)).then((r) => ({ ...r, tag })));
      }
    }
    const answers = await Promise.all(jobs);
    const stored = answers.filter((r) => r.status === 200 && r.body.success === true);
    const full = answers.filter((r) => r.status === 200 && r.body.success === false);
    assert.equal(stored.length + full.length, answers.length, JSON.stringify(answers.find((r) => r.status !== 200)));
    assert.ok(full.length > 0, "the store took every name");
    for (const r of full) assert.match(r.body.error, /custom names file is full/);
    const size = statSync(namesFile()).size;
    assert.ok(size <= STORE_BOUND, `custom_game_names.json has ${size} bytes`);
    const names = storedNames();
    assert.equal(Object.keys(names).length, already + stored.length);

    // The owner renames a game already stored (a name of the same size), but adds none.
    const oldOne = longText(stored[0].tag);
    const renamed = longText("re" + stored[0].tag.slice(2));
    assert.deepEqual((await postName(owner, oldOne, renamed)).body, { success: true });
    // As large as those the store refused.
    const refused = await postName(owner, longText("nw00"), longText("nw00"));
    assert.equal(refused.body.success, false);
    assert.match(refused.body.error, /custom names file is full/);
    for (const p of watchers) p.check();
    for (const p of watchers) p.close();

    // After a restart the file is whole and still the bound.
    await stopProgram(server);
    server = await startProgram({ home: home.dir, cwd: workdir.dir });
    url = `http://127.0.0.1:${server.port}`;
    watchers = await phones(230);
    const again = storedNames();
    assert.equal(Object.keys(again).length, already + stored.length);
    assert.equal(again[oldOne.toLowerCase()], renamed);
    const restartedOwner = agentFrom("127.0.0.5", 1);
    try {
      assert.deepEqual((await postName(restartedOwner, longText(stored[1].tag), longText("zz" + stored[1].tag.slice(2)))).body, { success: true });
      assert.match((await postName(restartedOwner, longText("nw01"), longText("nw01"))).body.error, /custom names file is full/);
    } finally {
      restartedOwner.destroy();
    }
    assert.ok(statSync(namesFile()).size <= STORE_BOUND);
    assert.equal(storedNames()[longText(stored[1].tag).toLowerCase()], longText("zz" + stored[1].tag.slice(2)));
    for (const p of watchers) p.check();
  } finally {
    for (const a of agents) a.destroy();
    owner.destroy();
    for (const p of watchers) p.close();
  }
});
