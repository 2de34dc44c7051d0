// The live dashboard: one Socket.IO connection to the server that hosts the page, the snapshot
// (`hardware_update`) drawn at most twice a second, and the renaming of the current game.
import { io } from "socket.io-client";
import "./style.css";
import { Chart } from "./charts";
import {
  DASH, UNIT_SPACE, type Lang, chartLoad, chartTemp, clock, countersThere, cpuView, fps as fpsText, frameTime,
  gpuView, isNumber, ramView, text,
} from "./format";
import { History } from "./history";
import { TEXTS, type TextKey, initialLang, saveLang } from "./i18n";
import { type SourceEntry, afterburnerFact, parseSources, sourceLine } from "./sources";
import { ScreenKeeper } from "./wake";
import { NameBook, type Snapshot, gpuKey } from "./snapshot";

const $ = <T extends HTMLElement = HTMLElement>(id: string): T => document.getElementById(id) as T;

let lang: Lang = initialLang();
const t = (key: TextKey): string => TEXTS[lang][key];

// Writes only what changed: an unchanged text still costs a layout and a paint. A value with a
// unit ("61 °C") goes into two spans, the unit set smaller.
const units = new WeakMap<HTMLElement, [Text, HTMLElement]>();
function put(el: HTMLElement, value: string): void {
  const cut = value.lastIndexOf(UNIT_SPACE);
  const dash = value === DASH;
  if (el.classList.contains("dash") !== dash) el.classList.toggle("dash", dash);
  let parts = units.get(el);
  if (cut < 0 && !parts) {
    if (el.textContent !== value) el.textContent = value;
    return;
  }
  if (!parts) {
    const unit = document.createElement("span");
    unit.className = "unit";
    el.textContent = "";
    parts = [document.createTextNode(""), unit];
    el.append(parts[0], unit);
    units.set(el, parts);
  }
  const num = cut < 0 ? value : value.slice(0, cut);
  const unit = cut < 0 ? "" : value.slice(cut);
  if (parts[0].data !== num) parts[0].data = num;
  if (parts[1].textContent !== unit) parts[1].textContent = unit;
}

// ---- state ----

type Conn = "connecting" | "live" | "reconnecting";
let conn: Conn = "connecting";
let latest: Snapshot | null = null;
let latestAt = 0; // ms, when it arrived
let facts: { version?: string; clients?: number; afterburner?: string } = {};
let sources: SourceEntry[] | null = null; // null: not listed (yet, or by an older server)
const names = new NameBook();

const fpsHistory = new History(1);
const cpuHistory = new History(2);
const gpuHistories = new Map<string, History>();

// ---- connection ----

const socket = io({ reconnectionDelay: 500, reconnectionDelayMax: 3000 });

socket.on("connect", () => {
  setConn("live");
  // Numbers now rather than at the next tick.
  socket.emit("request_data");
  void loadFacts();
});
socket.on("disconnect", () => {
  setConn("reconnecting");
  // A gap in the charts where the server was away, rather than a line across it.
  const now = Date.now() / 1000;
  fpsHistory.push(now, [null]);
  cpuHistory.push(now, [null, null]);
  for (const h of gpuHistories.values()) h.push(now, [null, null]);
});
socket.on("connect_error", () => setConn(latestAt || conn === "reconnecting" ? "reconnecting" : "connecting"));
socket.on("hardware_update", (s: unknown) => {
  if (!s || typeof s !== "object") return;
  receive(s as Snapshot);
});
socket.on("game_name_updated", (u: unknown) => {
  const update = u as { executable?: unknown; name?: unknown } | null;
  if (!update || typeof update.executable !== "string" || typeof update.name !== "string") return;
  names.set(update.executable, update.name);
  if (update.name) toast(`${t("saved")}: ${update.name}`);
  renderGame(true);
});

async function loadFacts(): Promise<void> {
  const get = async (path: string): Promise<Record<string, unknown> | null> => {
    try {
      const r = await fetch(path, { cache: "no-store" });
      return r.ok ? ((await r.json()) as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  };
  const [info, ab] = await Promise.all([get("api/server-info"), get("api/afterburner-status"), loadSources()]);
  facts = {
    version: typeof info?.version === "string" ? info.version : facts.version,
    clients: isNumber(info?.clients) ? info.clients : facts.clients,
    afterburner: typeof ab?.status === "string" ? ab.status : facts.afterburner,
  };
  renderFacts();
}

// What each source is doing, asked every few seconds while the page is visible.
const SOURCES_EVERY_MS = 4000;
async function loadSources(): Promise<void> {
  try {
    const r = await fetch("api/sources", { cache: "no-store" });
    const list = r.ok ? parseSources(await r.json()) : null;
    if (list || r.status === 404) sources = list;
  } catch {
    // the server is away: the lines stay as they were
  }
  renderSources();
  renderFacts();
}
let sourcesTimer = 0;
function pollSources(): void {
  window.clearTimeout(sourcesTimer);
  if (document.visibilityState !== "visible") return;
  sourcesTimer = window.setTimeout(() => void loadSources().then(pollSources), SOURCES_EVERY_MS);
}
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") void loadSources().then(pollSources);
  else window.clearTimeout(sourcesTimer);
});

function setConn(state: Conn): void {
  if (state === conn && state !== "reconnecting") return;
  conn = state;
  renderStatus();
}

// ---- snapshots ----

const RENDER_EVERY_MS = 450;
let lastRender = 0;
let renderTimer = 0;

function receive(s: Snapshot): void {
  latest = s;
  latestAt = Date.now();
  if (conn !== "live") setConn("live");
  const now = latestAt / 1000;
  const followed = s.rtss_connected === true || (typeof s.game === "string" && s.game !== "");
  fpsHistory.push(now, [followed && isNumber(s.fps) ? s.fps : null]);
  const there = countersThere(s.ram);
  cpuHistory.push(now, [there ? chartLoad(s.cpu?.load) : null, chartTemp(s.cpu?.temp)]);
  const seen = new Set<string>();
  (Array.isArray(s.gpus) ? s.gpus : []).forEach((g, i) => {
    const key = gpuKey(g, i);
    seen.add(key);
    let h = gpuHistories.get(key);
    if (!h) gpuHistories.set(key, (h = new History(2)));
    h.push(now, [chartLoad(g.load), chartTemp(g.temperature)]);
  });
  for (const key of gpuHistories.keys()) if (!seen.has(key)) gpuHistories.delete(key);
  schedule();
}

function schedule(): void {
  if (document.hidden || renderTimer) return;
  const wait = lastRender + RENDER_EVERY_MS - Date.now();
  if (wait <= 0) render();
  else renderTimer = window.setTimeout(() => { renderTimer = 0; render(); }, wait);
}
document.addEventListener("visibilitychange", () => { if (!document.hidden) schedule(); });

function render(force = false): void {
  lastRender = Date.now();
  const s = latest;
  if (!s) return;
  renderGame(force);
  const followed = s.rtss_connected === true || (typeof s.game === "string" && s.game !== "");
  put(fpsEl, fpsText(s.fps, followed));
  put(frameTimeEl, followed ? frameTime(s.frame_time, s.fps, lang) : DASH);

  const cpu = cpuView(s.cpu, s.ram, lang);
  put(cpuLoadEl, cpu.load);
  put(cpuTempEl, cpu.temp);
  put(cpuClockEl, cpu.clock);
  put(cpuPowerEl, cpu.power);

  const ram = ramView(s.ram, lang);
  put(ramPercentEl, ram.percent);
  put(ramUsedEl, ram.used);
  // A transform, not a width: it needs no layout.
  const scale = `scaleX(${ram.fraction === null ? 0 : ram.fraction.toFixed(3)})`;
  if (ramBarEl.style.transform !== scale) ramBarEl.style.transform = scale;

  renderGpus(s);
  put(hostEl, text(s.system?.hostname));
  put(osEl, text(s.system?.os));
  renderFacts();

  const now = latestAt / 1000;
  fpsChart.update(now);
  cpuChart.update(now);
  for (const card of gpuCards) card.chart.update(now);
  if (conn === "reconnecting") renderStatus();
}

// ---- the hero and renaming ----

const gameEl = $("game");
const renameBtn = $<HTMLButtonElement>("rename");
const renameForm = $<HTMLFormElement>("rename-form");
const renameInput = $<HTMLInputElement>("rename-input");
const renameExe = $("rename-exe");
const fpsEl = $("fps");
const frameTimeEl = $("frame-time");
let shownGame: string | null = null;

function renderGame(force: boolean): void {
  const s = latest;
  const game = typeof s?.game === "string" ? s.game : "";
  const exe = typeof s?.game_executable === "string" ? s.game_executable : "";
  const custom = exe ? names.get(exe) : undefined;
  const label = game ? (custom || game) : t("noGame");
  if (force || label !== shownGame) {
    shownGame = label;
    gameEl.textContent = label;
    gameEl.title = game && custom && custom !== game ? `${custom} (${game})` : game;
    gameEl.classList.toggle("none", !game);
  }
  // Renaming needs the executable; a server that does not send `game_executable` cannot rename.
  const canRename = Boolean(game && exe);
  if (renameBtn.hidden === canRename) renameBtn.hidden = !canRename;
  if (!canRename && !renameForm.hidden) closeRename();
}

renameBtn.addEventListener("click", () => {
  const exe = latest?.game_executable;
  if (typeof exe !== "string" || !exe) return;
  renameForm.dataset.executable = exe;
  renameExe.textContent = exe;
  renameInput.value = names.get(exe) || (typeof latest?.game === "string" ? latest.game : "");
  renameForm.hidden = false;
  renameBtn.hidden = true;
  renameInput.focus();
  renameInput.select();
});
$("rename-cancel").addEventListener("click", closeRename);
renameInput.addEventListener("keydown", (e) => { if (e.key === "Escape") closeRename(); });

function closeRename(): void {
  renameForm.hidden = true;
  renderGame(true);
}

renameForm.addEventListener("submit", async (e) => {
  e.preventDefault();
  const executable = renameForm.dataset.executable ?? "";
  const name = renameInput.value.trim();
  if (!executable || !name) return;
  let ok = false;
  try {
    const r = await fetch("api/set-game-name", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ executable, name }),
    });
    const answer = r.ok ? ((await r.json()) as { success?: unknown }) : null;
    ok = answer?.success === true;
  } catch {
    ok = false;
  }
  if (ok) {
    // Every page, this one included, also hears `game_name_updated`.
    names.set(executable, name);
    closeRename();
  } else {
    toast(t("notSaved"), true);
  }
});

// ---- CPU, memory ----

const cpuLoadEl = $("cpu-load");
const cpuTempEl = $("cpu-temp");
const cpuClockEl = $("cpu-clock");
const cpuPowerEl = $("cpu-power");
const ramPercentEl = $("ram-percent");
const ramUsedEl = $("ram-used");
const ramBarEl = $("ram-bar");

const wide = window.matchMedia("(min-width: 1100px)");
const fpsChart = new Chart($("fps-chart"), {
  lines: [{ stroke: "#22d3ee", fill: "rgba(34, 211, 238, 0.28)", width: 2 }],
  height: () => (wide.matches ? 230 : 120), yMaxAtLeast: 60, yAxis: true,
}, fpsHistory);
const smallLines = [
  { stroke: "#22d3ee", fill: "rgba(34, 211, 238, 0.16)" },
  { stroke: "#f59e0b" },
];
const cpuChart = new Chart($("cpu-chart"), { lines: smallLines, height: () => 56, yMaxAtLeast: 100, yAxis: false }, cpuHistory);

// ---- GPUs ----

interface GpuCard {
  key: string;
  root: HTMLElement;
  chart: Chart;
  els: Record<"name" | "load" | "temp" | "hotspot" | "clock" | "memoryClock" | "vram" | "fan" | "power", HTMLElement>;
  hotspotBox: HTMLElement;
}
let gpuCards: GpuCard[] = [];
const grid = $("grid");
const noGpu = $("no-gpu");

function gpuCard(key: string): GpuCard {
  const root = document.createElement("section");
  root.className = "card gpu";
  root.innerHTML = `
    <div class="card-head"><h2 data-f="name"></h2><span class="big" data-f="load"></span></div>
    <div class="stats">
      <div class="stat"><span class="k" data-t="temp"></span><span class="v" data-f="temp"></span></div>
      <div class="stat" data-box="hotspot"><span class="k" data-t="hotspot"></span><span class="v" data-f="hotspot"></span></div>
      <div class="stat"><span class="k" data-t="power"></span><span class="v" data-f="power"></span></div>
      <div class="stat"><span class="k" data-t="clock"></span><span class="v" data-f="clock"></span></div>
      <div class="stat"><span class="k" data-t="memClock"></span><span class="v" data-f="memoryClock"></span></div>
      <div class="stat"><span class="k" data-t="fan"></span><span class="v" data-f="fan"></span></div>
      <div class="stat wide"><span class="k" data-t="vram"></span><span class="v" data-f="vram"></span></div>
    </div>
    <div class="chart-box small">
      <span class="chart-legend"><i class="sw load"></i><span data-t="load"></span><i class="sw temp"></i><span data-t="temp"></span></span>
      <div class="chart"></div></div>`;
  const f = (name: string): HTMLElement => root.querySelector(`[data-f="${name}"]`) as HTMLElement;
  grid.insertBefore(root, noGpu);
  applyTexts(root);
  const history = gpuHistories.get(key) ?? new History(2);
  return {
    key,
    root,
    chart: new Chart(root.querySelector(".chart") as HTMLElement, { lines: smallLines, height: () => 56, yMaxAtLeast: 100, yAxis: false }, history),
    els: {
      name: f("name"), load: f("load"), temp: f("temp"), hotspot: f("hotspot"), clock: f("clock"),
      memoryClock: f("memoryClock"), vram: f("vram"), fan: f("fan"), power: f("power"),
    },
    hotspotBox: root.querySelector('[data-box="hotspot"]') as HTMLElement,
  };
}

function renderGpus(s: Snapshot): void {
  const list = Array.isArray(s.gpus) ? s.gpus : [];
  const keys = list.map((g, i) => gpuKey(g, i));
  if (keys.join("\n") !== gpuCards.map((c) => c.key).join("\n")) {
    for (const c of gpuCards) { c.chart.destroy(); c.root.remove(); }
    gpuCards = keys.map((k) => gpuCard(k));
  }
  if (noGpu.hidden !== list.length > 0) noGpu.hidden = list.length > 0;
  list.forEach((g, i) => {
    const card = gpuCards[i];
    const v = gpuView(g, i, lang);
    put(card.els.name, v.name);
    put(card.els.load, v.load);
    put(card.els.temp, v.temp);
    const hasHotspot = v.hotspot !== null;
    if (card.hotspotBox.hidden === hasHotspot) card.hotspotBox.hidden = !hasHotspot;
    if (card.root.classList.contains("with-hotspot") !== hasHotspot) card.root.classList.toggle("with-hotspot", hasHotspot);
    put(card.els.hotspot, v.hotspot ?? DASH);
    put(card.els.clock, v.clock);
    put(card.els.memoryClock, v.memoryClock);
    put(card.els.vram, v.vram);
    put(card.els.fan, v.fan);
    put(card.els.power, v.power);
  });
}

// ---- server facts, status ----

const hostEl = $("host");
const osEl = $("os");
const versionEl = $("version");
const devicesEl = $("devices");
const afterburnerEl = $("afterburner");
const statusEl = $("status");
const statusText = $("status-text");

function renderFacts(): void {
  put(versionEl, text(facts.version));
  const clients = isNumber(latest?.client_count) ? latest?.client_count : facts.clients;
  put(devicesEl, isNumber(clients) ? String(clients) : DASH);
  put(afterburnerEl, text(afterburnerFact(sources, facts.afterburner, lang) ?? undefined));
}

const sourcesEl = $("sources");
function renderSources(): void {
  const lines = (sources ?? []).map((e) => sourceLine(e, lang));
  if (sourcesEl.hidden !== (lines.length === 0)) sourcesEl.hidden = lines.length === 0;
  while (sourcesEl.children.length > lines.length) sourcesEl.lastElementChild?.remove();
  while (sourcesEl.children.length < lines.length) {
    const li = document.createElement("li");
    li.innerHTML = '<span class="dot"></span><span class="name"></span><span class="state"></span><small class="hint"></small>';
    sourcesEl.append(li);
  }
  lines.forEach((line, i) => {
    const li = sourcesEl.children[i] as HTMLElement;
    if (li.dataset.source !== line.name) li.dataset.source = line.name;
    if (li.dataset.state !== line.state) li.dataset.state = line.state;
    if (li.title !== line.detail) li.title = line.detail;
    const [, name, state, hint] = Array.from(li.children) as HTMLElement[];
    put(name, line.label);
    put(state, line.stateText);
    put(hint, line.hint ?? "");
    if (hint.hidden !== !line.hint) hint.hidden = !line.hint;
  });
}

function renderStatus(): void {
  if (statusEl.dataset.state !== conn) statusEl.dataset.state = conn;
  let label = conn === "live" ? t("live") : conn === "connecting" ? t("connecting") : t("reconnecting");
  if (conn === "reconnecting") label += ` · ${latestAt ? `${t("lastData")} ${clock(latestAt)}` : t("noData")}`;
  put(statusText, label);
}

// ---- toast ----

const toastEl = $("toast");
let toastTimer = 0;
function toast(message: string, bad = false): void {
  toastEl.textContent = message;
  toastEl.classList.toggle("bad", bad);
  toastEl.hidden = false;
  window.clearTimeout(toastTimer);
  toastTimer = window.setTimeout(() => { toastEl.hidden = true; }, 3500);
}

// ---- language ----

function applyTexts(root: ParentNode = document): void {
  for (const el of root.querySelectorAll<HTMLElement>("[data-t]")) el.textContent = t(el.dataset.t as TextKey);
  for (const el of root.querySelectorAll<HTMLElement>("[data-title]")) {
    const title = t(el.dataset.title as TextKey);
    el.title = title;
    el.setAttribute("aria-label", title);
  }
}

function setLang(next: Lang): void {
  lang = next;
  document.documentElement.lang = lang === "pt" ? "pt-BR" : "en";
  for (const b of document.querySelectorAll<HTMLButtonElement>(".lang button")) {
    b.setAttribute("aria-pressed", String(b.dataset.lang === lang));
  }
  applyTexts();
  renderStatus();
  renderSources();
  renderFacts();
  if (latest) render(true);
  else renderGame(true);
}
for (const b of document.querySelectorAll<HTMLButtonElement>(".lang button")) {
  b.addEventListener("click", () => {
    const next = b.dataset.lang === "pt" ? "pt" : "en";
    if (next === lang) return;
    saveLang(next);
    setLang(next);
  });
}

// ---- keep the screen on ----

const keepOn = $<HTMLInputElement>("keep-on");
const keeper = new ScreenKeeper((on) => { keepOn.checked = on; });
if (keeper.mode === "none") {
  keepOn.disabled = true;
  $("keep-on-note").hidden = false;
}
keepOn.addEventListener("change", () => void keeper.set(keepOn.checked));

setLang(lang);
renderFacts();
void loadSources().then(pollSources);
