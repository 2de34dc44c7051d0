// The live dashboard at "/" of the real program, in Chromium (playwright-core, headless) at a
// phone's 390 × 844: the built front-end beside a copy of the program, an Afterburner shared
// memory and a stand-in PresentMon whose values the test changes (dashboard_rig.mjs).
//   ZS_SERVER_BINARY, ZS_FRONTEND_DIST, ZS_MAHM_FIXTURE_WRITER: set by CTest.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { io } from "socket.io-client";
import { cannotRun } from "../support/cannot_run.mjs";
import { CHROMIUM, DashboardRig, chromium, rigMissing, until } from "./dashboard_rig.mjs";

const options = {
  binary: process.env.ZS_SERVER_BINARY,
  dist: process.env.ZS_FRONTEND_DIST,
  writer: process.env.ZS_MAHM_FIXTURE_WRITER,
};
const UNIT = "\u202f";
const text = (page, selector) => page.locator(selector).textContent();

// The server's own view: the game it follows at the rate the stand-in gives.
function serverFollows(url, game, fps) {
  const socket = io(url, { transports: ["websocket"], reconnection: false, forceNew: true });
  return until(`the server to follow ${game} at ${fps} fps`, () => new Promise((resolve) => {
    socket.once("hardware_update", (s) => resolve(s.game === game && s.fps === fps));
    setTimeout(() => resolve(false), 1500);
  }), 15000).finally(() => socket.close());
}

test("the dashboard in a phone-sized Chromium", { skip: cannotRun(rigMissing(options)), timeout: 120000 }, async (t) => {
  const rig = new DashboardRig({ ...options, sensors: { "CPU temperature": 52.25 }, game: "Cyberpunk2077.exe", frameMs: 8.0 });
  t.after(() => rig.cleanup());
  await rig.start();
  await serverFollows(rig.url, "Cyberpunk 2077", 125);

  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
  t.after(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, locale: "en-US" });
  const origin = rig.url.replace(/\/$/, "");
  const outside = [];
  const errors = [];
  context.on("request", (r) => { if (!r.url().startsWith(origin) && !r.url().startsWith("data:")) outside.push(r.url()); });
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(String(e)));

  await t.test("numbers within 1 s of load", async () => {
    const started = Date.now();
    await page.goto(rig.url);
    await until("the game, its rate and the CPU temperature", async () =>
      (await text(page, "#game")) === "Cyberpunk 2077" && (await text(page, "#fps")) === "125" &&
      (await text(page, "#cpu-temp")) === `52${UNIT}°C`, 5000, 10);
    const elapsed = Date.now() - started;
    assert.ok(elapsed < 1000, `first numbers after ${elapsed} ms`);
    assert.equal(await page.locator("#status").getAttribute("data-state"), "live");
    assert.equal(await text(page, "#frame-time"), `8.00${UNIT}ms`);
    // The fixture's GPU, with the keys Afterburner does not fill shown as dashes.
    const gpu = page.locator(".gpu");
    assert.equal(await gpu.count(), 1);
    assert.equal(await gpu.locator("h2").textContent(), "GPU 1");
    assert.equal(await gpu.locator('[data-f="temp"]').textContent(), `71${UNIT}°C`);
    assert.equal(await gpu.locator('[data-f="vram"]').textContent(), `7.6${UNIT}GiB`);
    assert.equal(await gpu.locator('[data-box="hotspot"]').isVisible(), false);
    // Nothing sideways at 390 px, no value cut short; the server facts are there.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".stat .v, .big, #game, #fps")]
      .filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent)), []);
    await until("the server facts", async () => (await text(page, "#version")) === "2.1.2" && (await text(page, "#afterburner")) === "OK");
  });

  await t.test("the language switch and keep screen on", async () => {
    await page.locator('.lang button[data-lang="pt"]').click();
    assert.equal(await text(page, "#status-text"), "Ao vivo");
    assert.equal(await text(page, '[data-t="nowPlaying"]'), "Jogando agora");
    await page.locator('.lang button[data-lang="en"]').click();
    assert.equal(await text(page, "#status-text"), "Live");
    // Loopback is a secure context: the Screen Wake Lock API is there and grants the lock.
    assert.equal(await page.evaluate(() => "wakeLock" in navigator), true);
    await page.locator("label.row:has(#keep-on)").click();
    await until("the lock", async () => page.locator("#keep-on").isChecked(), 3000);
    await page.waitForTimeout(300);
    assert.equal(await page.locator("#keep-on").isChecked(), true, "the lock was not refused");
    await page.locator("label.row:has(#keep-on)").click();
    assert.equal(await page.locator("#keep-on").isChecked(), false);
  });

  await t.test("values follow the sources", async () => {
    rig.setSensors({ "CPU temperature": 66.0, "GPU1 temperature": 77.0 });
    rig.setGame(undefined, 10.0);
    await until("the new temperatures and rate", async () =>
      (await text(page, "#cpu-temp")) === `66${UNIT}°C` && (await text(page, ".gpu [data-f=temp]")) === `77${UNIT}°C` &&
      (await text(page, "#fps")) === "100" && (await text(page, "#frame-time")) === `10.00${UNIT}ms`, 8000);
    // The chart keeps what it saw.
    assert.ok(await page.locator("#fps-chart canvas").count() > 0);
  });

  await t.test("a name given in one page shows in another and is stored", async () => {
    const other = await context.newPage();
    other.on("pageerror", (e) => errors.push(String(e)));
    await other.goto(rig.url);
    await until("the second page's game", async () => (await text(other, "#game")) === "Cyberpunk 2077");
    await page.locator("#rename").click();
    assert.equal(await text(page, "#rename-exe"), "Cyberpunk2077.exe");
    await page.locator("#rename-input").fill("Night City");
    await page.locator("#rename-form button[type=submit]").click();
    await until("the new name in both pages", async () =>
      (await text(page, "#game")) === "Night City" && (await text(other, "#game")) === "Night City", 5000);
    await until("the names file", () => fs.existsSync(rig.namesFile) &&
      JSON.parse(fs.readFileSync(rig.namesFile, "utf8"))["cyberpunk2077.exe"] === "Night City", 5000);
    await other.close();
  });

  await t.test("a server restart: reconnecting, then live data again without a reload", async () => {
    await page.evaluate(() => { window.__sameDocument = true; });
    await rig.stop();
    await until("the reconnecting state", async () =>
      (await page.locator("#status").getAttribute("data-state")) === "reconnecting", 8000);
    assert.match(await text(page, "#status"), /Reconnecting · last data \d\d:\d\d:\d\d/);
    rig.setGame(undefined, 12.5);
    await rig.start();
    await until("live data from the new server", async () =>
      (await page.locator("#status").getAttribute("data-state")) === "live" && (await text(page, "#fps")) === "80", 15000);
    assert.equal(await page.evaluate(() => window.__sameDocument), true, "the page was not reloaded");
  });

  assert.deepEqual(outside, [], "nothing is loaded from elsewhere");
  assert.deepEqual(errors, []);
});
