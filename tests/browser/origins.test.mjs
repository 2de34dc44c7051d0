// Web pages of other origins against the real program, in Chromium (playwright-core, headless):
// a page that a gamer might visit (http://gamer-news.example:PORT, served by this test and
// mapped to loopback with --host-resolver-rules) tries the routes, the official client's polling
// handshake and a bare WebSocket, and gets nowhere: nothing readable, nothing stored, no event
// for the phone beside it. The same page under local origins (another gaming PC's .local name,
// a loopback literal) and under an origin listed in config.json's allowed_origins works: the
// official client in the page receives hardware_update and the page can read and rename. The
// dashboard the program serves at "/" keeps working.
//   ZS_SERVER_BINARY, ZS_FRONTEND_DIST, ZS_MAHM_FIXTURE_WRITER: set by CTest.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";
import { cannotRun } from "../support/cannot_run.mjs";
import { CHROMIUM, DashboardRig, chromium, freePort, rigMissing, until } from "./dashboard_rig.mjs";

const options = {
  binary: process.env.ZS_SERVER_BINARY,
  dist: process.env.ZS_FRONTEND_DIST,
  writer: process.env.ZS_MAHM_FIXTURE_WRITER,
};

const require = createRequire(import.meta.url);
const CLIENT_BUNDLE = path.join(path.dirname(require.resolve("socket.io-client/package.json")), "dist", "socket.io.min.js");
// Another loopback address, reachable without a name.
const LOOPBACK_LITERAL = "127.0.0.5";

function missing() {
  const rig = rigMissing(options);
  if (rig) return rig;
  if (!fs.existsSync(CLIENT_BUNDLE)) return `${CLIENT_BUNDLE} is missing (npm ci in tests/browser)`;
  // The phone beside the pages is tests/interop's, with that folder's client.
  if (!fs.existsSync(new URL("../interop/node_modules/socket.io-client/package.json", import.meta.url))) {
    return "tests/interop has no node_modules (make interop-deps)";
  }
  return false;
}

const PAGE = `<!doctype html><meta charset="utf-8"><title>news</title><script src="/socket.io.min.js"></script><p>news</p>`;

// The test's pages, on loopback only: 127.0.0.1 (where the mapped names lead) and the literal.
async function startPages() {
  const port = await freePort();
  const servers = [];
  for (const host of ["127.0.0.1", LOOPBACK_LITERAL]) {
    const s = http.createServer((req, res) => {
      if (req.url === "/socket.io.min.js") {
        res.writeHead(200, { "Content-Type": "text/javascript" });
        res.end(fs.readFileSync(CLIENT_BUNDLE));
      } else {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        res.end(PAGE);
      }
    });
    await new Promise((resolve, reject) => {
      s.once("error", reject);
      s.listen(port, host, resolve);
    });
    servers.push(s);
  }
  return { port, close: () => Promise.all(servers.map((s) => new Promise((r) => s.close(r)))) };
}

// In the page: what each way into the server gives. `name`: the rename the page tries.
async function tryEverything({ server, executable }) {
  const settle = (promise, ms) => Promise.race([promise, new Promise((r) => setTimeout(() => r("no answer"), ms))]);
  const out = {};
  out.serverInfo = await fetch(`${server}/api/server-info`).then(async (r) => `${r.status} ${(await r.json()).name}`, (e) => `blocked: ${e.name}`);
  out.rename = await fetch(`${server}/api/set-game-name`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ executable, name: "Renamed by a page" }),
  }).then(async (r) => `${r.status} ${JSON.stringify(await r.json())}`, (e) => `blocked: ${e.name}`);
  // What a page may send without asking first: a text/plain POST whose answer it cannot read.
  out.blindRename = await fetch(`${server}/api/set-game-name`, {
    method: "POST",
    mode: "no-cors",
    headers: { "Content-Type": "text/plain" },
    body: JSON.stringify({ executable: `blind-${executable}`, name: "Renamed blind" }),
  }).then((r) => r.type, (e) => `blocked: ${e.name}`);
  // The official client, polling only: its handshake is a cross-origin GET.
  out.polling = await settle(new Promise((resolve) => {
    const socket = io(server, { transports: ["polling"], reconnection: false, forceNew: true, timeout: 4000 });
    socket.once("connect_error", (e) => { socket.close(); resolve(`connect_error: ${e.message}`); });
    socket.once("hardware_update", () => { socket.close(); resolve("hardware_update"); });
  }), 6000);
  // The official client as a dashboard uses it: polling, then the upgrade.
  out.client = await settle(new Promise((resolve) => {
    const socket = io(server, { reconnection: false, forceNew: true, timeout: 4000 });
    let updates = 0;
    socket.once("connect_error", (e) => { socket.close(); resolve(`connect_error: ${e.message}`); });
    socket.on("hardware_update", () => {
      if (++updates < 2 || socket.io.engine.transport.name !== "websocket") return;
      socket.close();
      resolve("hardware_update over websocket");
    });
  }), 8000);
  // A bare WebSocket that joins and renames.
  out.websocket = await settle(new Promise((resolve) => {
    const ws = new WebSocket(`${server.replace("http", "ws")}/socket.io/?EIO=4&transport=websocket`);
    let opened = false;
    ws.onopen = () => { opened = true; ws.send("40"); };
    ws.onmessage = (m) => {
      if (typeof m.data !== "string" || !m.data.startsWith("40")) return;
      ws.send(`42["set_game_name",{"executable":"ws-${executable}","name":"Renamed over a WebSocket"}]`);
      setTimeout(() => { ws.close(); resolve("joined and renamed"); }, 500);
    };
    ws.onclose = () => { if (!opened) resolve("refused"); };
  }), 6000);
  return out;
}

test("pages of other origins in Chromium", { skip: cannotRun(missing()), timeout: 120000 }, async (t) => {
  const pages = await startPages();
  t.after(() => pages.close());
  const listed = `http://friend-dash.example:${pages.port}`;
  const rig = new DashboardRig(options);
  t.after(() => rig.cleanup());
  fs.mkdirSync(path.join(rig.home, "ZelvaroServer"), { recursive: true });
  fs.writeFileSync(path.join(rig.home, "ZelvaroServer", "config.json"), JSON.stringify({ start_minimized: false, allowed_origins: [listed] }));
  await rig.start();
  const server = rig.url.replace(/\/$/, "");

  const { Bystander } = await import("../interop/lib/bystander.mjs");
  const phone = await Bystander.connect(server, { localAddress: "127.0.0.200" });
  t.after(() => phone.close());
  const announced = [];
  phone.socket.on("game_name_updated", (p) => announced.push(p.executable));

  const names = ["gamer-news.example", "other-pc.local", "friend-dash.example"];
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", `--host-resolver-rules=${names.map((n) => `MAP ${n} 127.0.0.1`).join(", ")}`],
  });
  t.after(() => browser.close());
  const context = await browser.newContext();
  const errors = [];
  const open = async (origin) => {
    const page = await context.newPage();
    page.on("pageerror", (e) => errors.push(`${origin}: ${e}`));
    await page.goto(`${origin}/news.html`);
    return page;
  };
  const clients = async () => (await (await fetch(`${server}/api/server-info`)).json()).clients;
  const stored = () => (fs.existsSync(rig.namesFile) ? Object.keys(JSON.parse(fs.readFileSync(rig.namesFile, "utf8"))) : []);

  await t.test("a public page gets nothing", async () => {
    const page = await open(`http://gamer-news.example:${pages.port}`);
    const got = await page.evaluate(tryEverything, { server, executable: "news.exe" });
    await page.close();
    assert.deepEqual(got, {
      serverInfo: "blocked: TypeError",
      rename: "blocked: TypeError",
      blindRename: "opaque",
      polling: "connect_error: xhr poll error",
      client: "connect_error: xhr poll error",
      websocket: "refused",
    });
    // The blind rename, the session's and the WebSocket's: none was stored or announced.
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(stored(), []);
    assert.deepEqual(announced, []);
    assert.equal(await clients(), 1, "only the phone is connected");
    phone.check();
  });

  const served = () => ({
    serverInfo: "200 Zelvaro Server",
    rename: `200 {"success":true}`,
    blindRename: "opaque",
    polling: "hardware_update",
    client: "hardware_update over websocket",
    websocket: "joined and renamed",
  });
  for (const [about, origin, executable] of [
    ["another gaming PC's page (.local)", `http://other-pc.local:${pages.port}`, "lan.exe"],
    ["a page on another loopback address", `http://${LOOPBACK_LITERAL}:${pages.port}`, "loopback.exe"],
    ["a page listed in allowed_origins", listed, "listed.exe"],
  ]) {
    await t.test(`${about} works`, async () => {
      const page = await open(origin);
      const got = await page.evaluate(tryEverything, { server, executable });
      await page.close();
      assert.deepEqual(got, served());
      const renamed = [executable, `blind-${executable}`, `ws-${executable}`];
      await until(`the names of ${origin} stored and announced`, () =>
        renamed.every((e) => stored().includes(e) && announced.includes(e)), 5000);
      phone.check();
    });
  }

  await t.test("the dashboard at / works", async () => {
    const page = await context.newPage();
    page.on("pageerror", (e) => errors.push(`dashboard: ${e}`));
    await page.goto(rig.url);
    await until("live data on the dashboard", async () =>
      (await page.locator("#status").getAttribute("data-state")) === "live" &&
      (await page.locator("#game").textContent()) === "Cyberpunk 2077", 8000);
    await page.close();
    phone.check();
  });

  assert.deepEqual(errors, []);
});
