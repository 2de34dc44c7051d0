// The Server card's lines of sources in Chromium against the real program (dashboard_rig.mjs):
// started with no Afterburner memory, no PresentMon.exe beside it and nothing at the address of
// LibreHardwareMonitor's web server, the card says what is missing and what to do; once the
// stand-ins are there, the lines turn ok without a reload.
//   ZS_SERVER_BINARY, ZS_FRONTEND_DIST, ZS_MAHM_FIXTURE_WRITER: set by CTest.
//   ZS_SCREENSHOT_DIR: when set, the Server card's pictures are left there.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { cannotRun } from "../support/cannot_run.mjs";
import net from "node:net";
import { CHROMIUM, DashboardRig, chromium, machineSensors, rigMissing, until } from "./dashboard_rig.mjs";
import { startLhmStandIn } from "../interop/lib/lhm_stand_in.mjs";

// A loopback port nobody listens on (yet).
const freePort = () => new Promise((resolve, reject) => {
  const srv = net.createServer();
  srv.once("error", reject);
  srv.listen(0, "127.0.0.1", () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
});

const options = {
  binary: process.env.ZS_SERVER_BINARY,
  dist: process.env.ZS_FRONTEND_DIST,
  writer: process.env.ZS_MAHM_FIXTURE_WRITER,
};
const NAMES = ["afterburner", "rtss", "presentmon", "lhm_wmi", "lhm_http", "ohm_wmi", "acpi", "nvml", "nvidia_smi", "system_counters"];

// One line of the card as the user sees it.
const line = (page, name) => page.evaluate((n) => {
  const li = document.querySelector(`#sources li[data-source="${n}"]`);
  if (!li) return null;
  const hint = li.querySelector(".hint");
  return {
    state: li.dataset.state,
    label: li.querySelector(".name").textContent,
    stateText: li.querySelector(".state").textContent,
    hint: hint.hidden ? null : hint.textContent,
    dot: getComputedStyle(li.querySelector(".dot")).backgroundColor,
    detail: li.title,
  };
}, name);

async function shoot(page, name) {
  if (!process.env.ZS_SCREENSHOT_DIR) return;
  await page.locator("section.server").screenshot({ path: path.join(process.env.ZS_SCREENSHOT_DIR, name) });
}

test("the Server card says why a source gives nothing", { skip: cannotRun(rigMissing(options)), timeout: 120000 }, async (t) => {
  const lhmPort = await freePort();
  const rig = new DashboardRig({ ...options, afterburner: false, presentmon: false, lhmUrl: `http://127.0.0.1:${lhmPort}` });
  t.after(() => rig.cleanup());
  let lhm;
  t.after(() => lhm?.close());
  await rig.start();

  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
  t.after(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, locale: "en-US" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));

  await t.test("the route lists every source in order", async () => {
    const res = await fetch(new URL("api/sources", rig.url));
    assert.equal(res.status, 200);
    const list = await res.json();
    assert.deepEqual(list.map((e) => e.name), NAMES);
    for (const e of list) {
      assert.deepEqual(Object.keys(e), ["name", "state", "detail", "since"]);
      assert.ok(Number.isInteger(e.since) && Math.abs(e.since - Date.now() / 1000) < 600, `${e.name} since ${e.since}`);
    }
    // WMI cannot exist here: said at once, whatever the chains have asked.
    assert.equal(list.find((e) => e.name === "lhm_wmi").state, "not_applicable");
    assert.equal(list.find((e) => e.name === "ohm_wmi").state, "not_applicable");
  });

  await t.test("no Afterburner, no PresentMon.exe: the reasons and what to do", async () => {
    await page.goto(rig.url);
    await until("the two missing sources", async () =>
      (await line(page, "afterburner"))?.state === "absent" && (await line(page, "presentmon"))?.state === "absent", 15000);
    const afterburner = await line(page, "afterburner");
    assert.equal(afterburner.hint, "Start Afterburner on the PC and switch on its monitoring");
    assert.equal(afterburner.detail, "shared memory MAHMSharedMemory not found");
    assert.equal(afterburner.stateText, "not found");
    const presentmon = await line(page, "presentmon");
    assert.equal(presentmon.hint, "Put PresentMon.exe beside the program");
    // Nothing listens where LibreHardwareMonitor's web server should be (asked while Afterburner is away).
    await until("the web server's line", async () => (await line(page, "lhm_http"))?.state === "absent", 15000);
    assert.equal((await line(page, "lhm_http")).hint, "Start LibreHardwareMonitor and switch on its Remote Web Server");
    assert.match(presentmon.detail, /^PresentMon\.exe not found at \//);
    // The fact line no longer says OK while nothing comes from Afterburner.
    assert.equal(await page.locator("#afterburner").textContent(), "not found");
    // A source this system cannot have: greyed, no advice.
    const wmi = await line(page, "lhm_wmi");
    assert.equal(wmi.stateText, "not on this system");
    assert.equal(wmi.hint, null);
    assert.equal(await page.locator("#sources li").count(), NAMES.length);
    assert.notEqual(afterburner.dot, (await line(page, "system_counters")).dot, "a missing source's dot is not an ok one's");
    await until("the counters read", async () => (await line(page, "system_counters"))?.state === "ok", 15000);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), "nothing sideways at 390 px");
    await shoot(page, "server-card-missing.png");

    await page.locator('.lang button[data-lang="pt"]').click();
    assert.equal((await line(page, "presentmon")).hint, "Coloque o PresentMon.exe ao lado do programa");
    assert.equal(await page.locator("#afterburner").textContent(), "não encontrado");
    await page.locator('.lang button[data-lang="en"]').click();
  });

  await t.test("the stand-ins start: the lines turn ok without a reload", async () => {
    await page.evaluate(() => { window.__sameDocument = true; });
    // The web server first: the chains ask it only while Afterburner gives nothing.
    lhm = await startLhmStandIn({ port: lhmPort, tree: "amd_nvidia_v2.json" });
    await until("the web server's line ok", async () => (await line(page, "lhm_http"))?.state === "ok", 20000);
    assert.equal((await line(page, "lhm_http")).hint, null);
    rig.setSensors(machineSensors(1));
    rig.addPresentMon();
    await until("both lines ok", async () =>
      (await line(page, "afterburner"))?.state === "ok" && (await line(page, "presentmon"))?.state === "ok", 20000);
    const afterburner = await line(page, "afterburner");
    assert.equal(afterburner.hint, null);
    assert.match(afterburner.detail, /^CPU temperature, .*1 GPU$/);
    assert.equal((await line(page, "presentmon")).detail, "reading frames");
    assert.equal(await page.locator("#afterburner").textContent(), "OK");
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    await shoot(page, "server-card-ok.png");
  });

  assert.deepEqual(errors, []);
});
