// Figures of the live dashboard in Chromium against the real program with fake sources that
// change twice a second (tests/browser/dashboard_rig.mjs: an Afterburner memory with N GPUs and
// a stand-in PresentMon). Not a test: it prints what it measured.
//
//   node bench/dashboard_measure.mjs [--gpus 4] [--seconds 60] [--loads 5] [--heap-minutes 0]
//                                    [--shots DIR --shot-gpus 2 --warm 125]
//
// - bundle: the size of every file of the built front-end, and of its scripts gzip-compressed;
// - first numbers: from navigation start to the moment the page shows the frame rate and the CPU
//   temperature (loopback; the median and the slowest of --loads fresh page loads);
// - CPU: the page's main-thread task time (CDP Performance.getMetrics TaskDuration) and the CPU
//   time of Chromium's renderer and of all its processes (/proc) over --seconds of updates, in
//   percent of one core;
// - heap: JSHeapUsedSize after a garbage collection at 1 minute and at --heap-minutes;
// - --shots: screenshots at 390 × 844 (and the whole page at 390) and 1280 × 800 after --warm
//   seconds of data, with --shot-gpus GPUs.
// Paths: --binary (build/default/zelvaro-server), --dist (build/default/frontend/dist), --writer
// (build/default/tests/mahm_fixture_writer). Needs root (a private mount namespace) and Chromium.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import {
  CHROMIUM, DashboardRig, chromium, machineSensors, rigMissing, until, wander, wanderFrame,
} from "../tests/browser/dashboard_rig.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const binary = path.resolve(opt("binary", path.join(root, "build/default/zelvaro-server")));
const dist = path.resolve(opt("dist", path.join(root, "build/default/frontend/dist")));
const writer = path.resolve(opt("writer", path.join(root, "build/default/tests/mahm_fixture_writer")));
const gpus = Number(opt("gpus", "4"));
const seconds = Number(opt("seconds", "60"));
const loads = Number(opt("loads", "5"));
const heapMinutes = Number(opt("heap-minutes", "0"));
const shots = opt("shots", "");
const shotGpus = Number(opt("shot-gpus", "2"));
const warm = Number(opt("warm", "125"));

const missing = rigMissing({ binary, dist, writer });
if (missing) {
  console.error(`cannot measure: ${missing}`);
  process.exit(77);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const USER_HZ = 100; // the clock ticks of /proc/<pid>/stat on Linux

function bundle() {
  const out = [];
  let jsGzip = 0;
  let cssGzip = 0;
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else {
        const data = fs.readFileSync(p);
        const gz = zlib.gzipSync(data, { level: 9 }).length;
        if (p.endsWith(".js")) jsGzip += gz;
        if (p.endsWith(".css")) cssGzip += gz;
        out.push({ file: path.relative(dist, p), bytes: data.length, gzip: gz });
      }
    }
  };
  walk(dist);
  return { files: out, jsGzip, cssGzip };
}

// CPU seconds (user + system) of a process from /proc/<pid>/stat.
function cpuSeconds(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / USER_HZ;
  } catch {
    return 0;
  }
}

// Chromium's processes among the descendants of this script, with their --type.
function chromiumProcesses() {
  const all = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      // Chromium's children rewrite their command line as one text with spaces.
      const cmd = fs.readFileSync(`/proc/${name}/cmdline`, "utf8").replace(/\0/g, " ");
      all.push({ pid: Number(name), ppid, chromium: /^\S*chrom/.test(cmd), type: /--type=(\S+)/.exec(cmd)?.[1] ?? "browser" });
    } catch {
      // gone
    }
  }
  const mine = new Set([process.pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) if (!mine.has(p.pid) && mine.has(p.ppid)) { mine.add(p.pid); grew = true; }
  }
  return all.filter((p) => mine.has(p.pid) && p.chromium);
}

const metrics = async (cdp) => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));

async function heapUsed(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  return (await metrics(cdp)).JSHeapUsedSize;
}

// Records, inside the page, when the frame rate and the CPU temperature first show numbers.
const FIRST_NUMBERS = () => {
  const check = () => {
    const fps = document.getElementById("fps");
    const temp = document.getElementById("cpu-temp");
    if (fps && temp && /\d/.test(fps.textContent || "") && /\d/.test(temp.textContent || "")) {
      window.__firstNumbers = performance.now();
      return true;
    }
    return false;
  };
  const watch = new MutationObserver(() => { if (check()) watch.disconnect(); });
  document.addEventListener("DOMContentLoaded", () => {
    if (!check()) watch.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
};

async function main() {
  const count = shots ? shotGpus : gpus;
  const base = machineSensors(count);
  const rig = new DashboardRig({ binary, dist, writer, sensors: base, game: "Cyberpunk2077.exe", frameMs: 7.0 });
  await rig.start();
  // The sources change twice a second, so every update changes numbers and charts.
  let step = 0;
  const animator = setInterval(() => {
    step += 1;
    try {
      rig.setSensors(wander(base, step, count));
      rig.setGame(undefined, wanderFrame(7.0, step));
    } catch (e) {
      console.error(String(e));
    }
  }, 500);
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
  const report = { gpus: count, chromium: browser.version() };
  try {
    const b = bundle();
    report.bundle = b;
    if (!shots) {
      // First numbers, on fresh pages.
      const times = [];
      for (let i = 0; i < loads; i++) {
        const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
        const page = await context.newPage();
        await page.addInitScript(FIRST_NUMBERS);
        await page.goto(rig.url);
        const t = await until("first numbers", () => page.evaluate(() => window.__firstNumbers), 10000, 10);
        times.push(Math.round(t));
        await context.close();
      }
      times.sort((a, b) => a - b);
      report.firstNumbersMs = { median: times[Math.floor(times.length / 2)], slowest: times[times.length - 1], all: times };
    }

    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable", { timeDomain: "timeTicks" });
    await page.goto(rig.url);
    const loadedAt = Date.now();
    await until("the GPU cards", async () => (await page.locator(".gpu").count()) === count, 10000);

    if (shots) {
      fs.mkdirSync(shots, { recursive: true });
      console.error(`collecting ${warm} s of data for the screenshots…`);
      await sleep(warm * 1000);
      await page.screenshot({ path: path.join(shots, "dashboard-390x844.png") });
      // The whole page in one tall window, so every chart is on screen and drawn.
      const tall = await page.evaluate(() => document.documentElement.scrollHeight);
      await page.setViewportSize({ width: 390, height: tall });
      await sleep(1200);
      await page.screenshot({ path: path.join(shots, "dashboard-390-full.png") });
      await page.setViewportSize({ width: 1280, height: 800 });
      await sleep(1200);
      await page.screenshot({ path: path.join(shots, "dashboard-1280x800.png") });
      report.shots = fs.readdirSync(shots).filter((f) => f.startsWith("dashboard-"));
    } else {
      // Settle, then measure the page while it updates.
      await sleep(10000);
      const procs = chromiumProcesses();
      const renderers = procs.filter((p) => p.type === "renderer");
      const byType = () => {
        const out = {};
        for (const p of procs) out[p.type] = (out[p.type] ?? 0) + cpuSeconds(p.pid);
        return out;
      };
      const typesBefore = byType();
      const before = { m: await metrics(cdp), r: renderers.reduce((s, p) => s + cpuSeconds(p.pid), 0), all: procs.reduce((s, p) => s + cpuSeconds(p.pid), 0), at: Date.now() };
      const updatesBefore = await page.evaluate(() => document.getElementById("fps")?.textContent);
      await sleep(seconds * 1000);
      const after = { m: await metrics(cdp), r: renderers.reduce((s, p) => s + cpuSeconds(p.pid), 0), all: procs.reduce((s, p) => s + cpuSeconds(p.pid), 0), at: Date.now() };
      const typesAfter = byType();
      const wall = (after.at - before.at) / 1000;
      const pct = (x) => +((100 * x) / wall).toFixed(2);
      report.cpu = {
        seconds: +wall.toFixed(1),
        taskDurationPercent: pct(after.m.TaskDuration - before.m.TaskDuration),
        scriptDurationPercent: pct(after.m.ScriptDuration - before.m.ScriptDuration),
        layoutPlusStylePercent: pct(after.m.LayoutDuration - before.m.LayoutDuration + after.m.RecalcStyleDuration - before.m.RecalcStyleDuration),
        rendererProcessPercent: pct(after.r - before.r),
        allChromiumProcessesPercent: pct(after.all - before.all),
        processPercentByType: Object.fromEntries(Object.keys(typesAfter).map((k) => [k, pct(typesAfter[k] - (typesBefore[k] ?? 0))])),
        processes: procs.map((p) => `${p.pid}:${p.type}`),
        layouts: after.m.LayoutCount - before.m.LayoutCount,
        fpsShownBefore: updatesBefore,
      };
      report.heap = { afterOneMinuteBytes: null, atEndBytes: null };
      const untilMinute = 60000 - (Date.now() - loadedAt);
      if (untilMinute > 0) await sleep(untilMinute);
      report.heap.afterOneMinuteBytes = await heapUsed(cdp);
      if (heapMinutes > 1) {
        const end = Date.now() + (heapMinutes - 1) * 60000;
        const samples = [];
        while (Date.now() < end) {
          await sleep(Math.min(60000, end - Date.now()));
          samples.push(await heapUsed(cdp));
        }
        report.heap.perMinuteBytes = samples;
        report.heap.atEndBytes = samples[samples.length - 1];
        report.heap.minutes = heapMinutes;
      }
      report.nodes = (await metrics(cdp)).Nodes;
    }
    report.pageErrors = errors;
  } finally {
    clearInterval(animator);
    await browser.close();
    await rig.cleanup();
  }
  console.log(JSON.stringify(report, null, 2));
}

await main();
