// The whole program against requests that name a web page of another origin: every route, the
// CORS preflights, the polling handshakes of both Engine.IO revisions, a POST into a session
// and the WebSocket handshake are refused with a plain 403 and no CORS permission, nothing is
// stored and nobody joins; while pages of this PC and the local network, the server's own page,
// requests without an Origin and the origins listed in config.json's allowed_origins are served
// as before. A phone on another address keeps its updates throughout.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import crypto from "node:crypto";
import path from "node:path";
import { Bystander } from "./lib/bystander.mjs";
import { makeHome, startProgram, stopProgram } from "./lib/program.mjs";

// Each page's requests come from an address of its own (127.0.0.10 on; so no per-address bound
// of the server is reached), the phone's from 127.0.0.200.
const pageAddress = (i) => `127.0.0.${10 + i}`;
const RS = "\x1e";

let home;
let workdir;
let server;
let url;
let phone;
const announced = [];

before(async () => {
  home = makeHome();
  workdir = makeHome();
  mkdirSync(path.join(home.dir, "ZelvaroServer"));
  // Entries that are no origin (a number, "null", a path) are passed over; a trailing slash is forgiven.
  writeFileSync(path.join(home.dir, "ZelvaroServer", "config.json"), JSON.stringify({
    start_minimized: false,
    allowed_origins: ["https://my-dashboard.example", "http://friend.example:9000/", 42, "null", "http://x.example/page"],
  }));
  server = await startProgram({ home: home.dir, cwd: workdir.dir });
  url = `http://127.0.0.1:${server.port}`;
  phone = await Bystander.connect(url, { localAddress: "127.0.0.200" });
  phone.socket.on("game_name_updated", (payload) => announced.push(payload));
});

after(async () => {
  phone?.close();
  if (!server) return;
  const { code, signal } = await stopProgram(server);
  home.cleanup();
  workdir.cleanup();
  assert.equal(signal, null);
  assert.equal(code, 0);
});

const namesFile = () => path.join(workdir.dir, "custom_game_names.json");

// One request from the pages' address: { status, headers, text }; `upgraded` for a 101.
function send({ method = "GET", target, headers = {}, body, from = "127.0.0.9" }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: server.port, localAddress: from, method, path: target, headers, agent: false });
    const timer = setTimeout(() => req.destroy(new Error(`no answer to ${method} ${target}`)), 10000);
    req.on("response", (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => {
        clearTimeout(timer);
        resolve({ status: res.statusCode, headers: res.headers, text });
      });
    });
    req.on("upgrade", (res, socket) => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ status: res.statusCode, headers: res.headers, text: "", upgraded: true });
    });
    req.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    req.end(body);
  });
}

// A polling session opened without an Origin (as the phone app opens one).
async function sessionId(from) {
  const res = await send({ target: "/socket.io/?EIO=4&transport=polling", from });
  assert.equal(res.status, 200);
  return JSON.parse(res.text.slice(1)).sid;
}

const withOrigin = (origin, headers = {}) => (origin === undefined ? headers : { ...headers, Origin: origin });
let renames = 0;

// What a page can ask of the server, each with what a served answer looks like.
const KINDS = [
  {
    kind: "GET /api/server-info",
    run: (origin, from) => send({ from, target: "/api/server-info", headers: withOrigin(origin) }),
    served: (r) => r.status === 200 && JSON.parse(r.text).name === "Zelvaro Server",
  },
  {
    // text/plain: what any page may POST without a preflight.
    kind: "POST /api/set-game-name",
    run: (origin, from) => send({
      from,
      method: "POST",
      target: "/api/set-game-name",
      headers: withOrigin(origin, { "Content-Type": "text/plain" }),
      body: JSON.stringify({ executable: `origin${++renames}.exe`, name: `Set by ${origin ?? "no origin"}` }),
    }),
    served: (r) => r.status === 200 && JSON.parse(r.text).success === true,
  },
  {
    kind: "preflight of /api/set-game-name",
    run: (origin, from) => send({
      from,
      method: "OPTIONS",
      target: "/api/set-game-name",
      headers: withOrigin(origin, { "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "content-type" }),
    }),
    // Without an Origin it is no preflight, and the route takes only POST.
    served: (r, origin) => (origin === undefined ? r.status === 405
                                                 : r.status === 200 && r.headers["access-control-allow-headers"] === "content-type"),
  },
  {
    kind: "polling handshake",
    run: (origin, from) => send({ from, target: "/socket.io/?EIO=4&transport=polling", headers: withOrigin(origin) }),
    served: (r) => r.status === 200 && /^0\{"sid"/.test(r.text),
  },
  {
    // A Socket.IO 2.x session joins at its handshake.
    kind: "Engine.IO 3 polling handshake",
    run: (origin, from) => send({ from, target: "/socket.io/?EIO=3&transport=polling", headers: withOrigin(origin) }),
    served: (r) => r.status === 200 && /^\d+:0\{"sid"/.test(r.text),
  },
  {
    kind: "polling preflight",
    run: (origin, from) => send({
      from,
      method: "OPTIONS",
      target: "/socket.io/?EIO=4&transport=polling",
      headers: withOrigin(origin, { "Access-Control-Request-Method": "POST" }),
    }),
    served: (r) => r.status === 204,
  },
  {
    kind: "POST into a session",
    run: async (origin, from) => send({
      from,
      method: "POST",
      target: `/socket.io/?EIO=4&transport=polling&sid=${await sessionId(from)}`,
      headers: withOrigin(origin, { "Content-Type": "text/plain;charset=UTF-8" }),
      body: `40${RS}42["set_game_name",{"executable":"session${++renames}.exe","name":"Set in a session"}]`,
    }),
    served: (r) => r.status === 200 && r.text === "ok",
  },
  {
    kind: "WebSocket handshake",
    run: (origin, from) => send({
      from,
      target: "/socket.io/?EIO=4&transport=websocket",
      headers: withOrigin(origin, {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": crypto.randomBytes(16).toString("base64"),
      }),
    }),
    served: (r) => r.status === 101 && r.upgraded === true,
  },
];

const REFUSED = [
  "http://gamer-news.example:8123",
  "https://gamer-news.example",
  "null",
  "http://10.0.0.1@evil.example",
  "http://evil.example#.local",
  "https://my-dashboard.example.evil.example",
  "http://my-dashboard.example",  // listed for https only
  "http://x.example",  // its entry had a path: ignored
  "http://100.64.0.1",
];

test("pages of other origins are refused: 403, no CORS permission, nothing stored, nobody joins", async () => {
  for (const [i, origin] of REFUSED.entries()) {
    for (const { kind, run } of KINDS) {
      const r = await run(origin, pageAddress(i));
      const what = `${kind} from ${origin}`;
      assert.equal(r.status, 403, `${what}: ${r.status} ${r.text}`);
      assert.equal(r.headers["access-control-allow-origin"], undefined, what);
      assert.equal(r.headers["access-control-allow-credentials"], undefined, what);
      assert.match(r.headers["content-type"] ?? "", /^text\/plain/, what);
      assert.equal(r.text, "Forbidden", what);
    }
  }
  // Two Origin fields: no browser sends that.
  const twice = await send({ target: "/api/server-info", headers: [["Origin", "http://other-pc.local"], ["Origin", "http://gamer-news.example"]].flat() });
  assert.equal(twice.status, 403);

  const info = await send({ target: "/api/server-info" });
  assert.equal(JSON.parse(info.text).clients, 1, "only the phone is connected");
  assert.equal(existsSync(namesFile()), false, "no name was stored");
  assert.deepEqual(announced, [], "no name was announced");
  phone.check();
});

test("requests without an Origin, the server's own page, local pages and listed origins are served", async () => {
  const accepted = [
    undefined,
    `http://127.0.0.1:${server.port}`,  // its own
    "http://127.0.0.5:8123",
    "http://localhost:5173",
    "http://[::1]:8123",
    "http://192.168.1.20:5173",
    "http://10.1.2.3",
    "http://172.20.0.4:3000",
    "http://169.254.7.7",
    "http://[fd00::5]:8123",
    "http://[fe80::5]",
    "http://other-pc.local:8123",
    "http://OTHER-PC.local.",
    "capacitor://localhost",  // an app's web view
    "https://my-dashboard.example",
    "https://my-dashboard.example:443",
    "http://friend.example:9000",
  ];
  const before = renames;
  for (const [i, origin] of accepted.entries()) {
    for (const { kind, run, served } of KINDS) {
      const r = await run(origin, pageAddress(REFUSED.length + i));
      const what = `${kind} from ${origin ?? "no origin"}`;
      assert.ok(served(r, origin), `${what}: ${r.status} ${r.text}`);
      if (origin !== undefined && !r.upgraded) {
        assert.equal(r.headers["access-control-allow-origin"], origin, what);
        assert.equal(r.headers["access-control-allow-credentials"], "true", what);
      }
    }
  }
  // Each origin stored one name by the route and one from inside a session.
  const stored = await until(() => {
    if (!existsSync(namesFile())) return false;
    const names = JSON.parse(readFileSync(namesFile(), "utf8"));
    return Object.keys(names).length === renames - before ? names : false;
  });
  assert.equal(Object.keys(stored).length, 2 * accepted.length);
  await until(() => announced.length >= 2 * accepted.length);
  assert.equal(announced.length, 2 * accepted.length);
  phone.check();
});

async function until(check, limitMs = 5000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = check();
    if (value) return value;
    assert.ok(Date.now() < end, "timed out");
    await new Promise((r) => setTimeout(r, 50));
  }
}
