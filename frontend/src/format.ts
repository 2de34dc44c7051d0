// How the dashboard writes the snapshot's values. The server sends the whole number 0 for a value
// no source supplied, and GPU records hold only the keys their source fills; after JSON parsing a
// 0 and a 0.0 look the same, so each value has its own rule for when a 0 is a reading and when it
// means "no source". Whatever is not a reading is written as DASH, never as a misleading 0.

export type Lang = "en" | "pt";

export const DASH = "—";
// A narrow no-break space between a number and its unit: "52 °C" never breaks.
export const UNIT_SPACE = "\u202f";
const SP = UNIT_SPACE;

export function isNumber(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

// A reading that is only meaningful above zero: temperatures, clocks, power, memory in use.
// Zero (the server's empty value), negatives and non-numbers are no reading.
export function positive(v: unknown): number | null {
  return isNumber(v) && v > 0 ? v : null;
}

// A reading for which 0 is a real value (a load of 0 %), provided its source is there at all.
export function present(v: unknown, sourceThere = true): number | null {
  return sourceThere && isNumber(v) && v >= 0 ? v : null;
}

// Fixed decimals with the language's decimal sign; -0 is written as 0.
export function fixed(v: number, decimals: number, lang: Lang): string {
  let text = v.toFixed(decimals);
  if (/^-0(\.0*)?$/.test(text)) text = text.slice(1);
  return lang === "pt" ? text.replace(".", ",") : text;
}

function withUnit(v: number | null, decimals: number, unit: string, lang: Lang): string {
  return v === null ? DASH : fixed(v, decimals, lang) + (unit ? SP + unit : "");
}

export const percent = (v: number | null, lang: Lang): string => withUnit(v, 0, "%", lang);
export const celsius = (v: number | null, lang: Lang): string => withUnit(v, 0, "°C", lang);
export const mhz = (v: number | null, lang: Lang): string => withUnit(v, 0, "MHz", lang);
// Watts: whole watts from 10 W, one decimal below (a laptop CPU at 4.5 W).
export const watts = (v: number | null, lang: Lang): string =>
  v === null ? DASH : withUnit(v, v < 10 ? 1 : 0, "W", lang);
export const gib = (v: number | null, lang: Lang): string => withUnit(v, 1, "GiB", lang);

// "7.9 / 15.9 GiB"; either side may be missing.
export function usedOfTotal(used: number | null, total: number | null, unit: string, lang: Lang): string {
  if (used === null && total === null) return DASH;
  const u = used === null ? DASH : fixed(used, 1, lang);
  if (total === null) return used === null ? DASH : u + SP + unit;
  return u + " / " + fixed(total, 1, lang) + SP + unit;
}

// Frame rate: a whole number while a game is followed (a stale game shows 0, which is true),
// DASH when none is.
export function fps(v: unknown, gameFollowed: boolean): string {
  if (!gameFollowed || !isNumber(v) || v < 0) return DASH;
  return String(Math.round(v));
}

// Frame time in ms with 2 decimals: the snapshot's `frame_time` when it has one, else (the
// on-request form has none) 1000 / fps rounded the same way. 0 means no frame rate.
export function frameTime(ms: unknown, fpsValue: unknown, lang: Lang): string {
  let v = positive(ms);
  if (v === null && ms === undefined) {
    const f = positive(fpsValue);
    if (f !== null) v = 1000 / f;
  }
  return v === null ? DASH : fixed(v, 2, lang) + SP + "ms";
}

// Host facts of the snapshot: text, DASH when empty.
export function text(v: unknown): string {
  return typeof v === "string" && v.trim() !== "" ? v : DASH;
}

// ---- the snapshot's records ----

export interface CpuRecord { load?: unknown; temp?: unknown; freq?: unknown; power?: unknown }
export interface RamRecord { percent?: unknown; used_gb?: unknown; total_gb?: unknown }
export type GpuRecord = Record<string, unknown>;

export interface CpuView { load: string; temp: string; clock: string; power: string }
export interface RamView { used: string; percent: string; fraction: number | null }
export interface GpuView {
  name: string; load: string; temp: string; hotspot: string | null; clock: string;
  memoryClock: string; vram: string; fan: string; power: string;
}

// The system counters supply the CPU load and the memory together: a total of 0 GiB means they
// were not read, and the load's 0 is then no reading either.
export function countersThere(ram: RamRecord | undefined): boolean {
  return positive(ram?.total_gb) !== null;
}

export function cpuView(cpu: CpuRecord | undefined, ram: RamRecord | undefined, lang: Lang): CpuView {
  return {
    load: percent(present(cpu?.load, countersThere(ram)), lang),
    temp: celsius(positive(cpu?.temp), lang),
    clock: mhz(positive(cpu?.freq), lang),
    power: watts(positive(cpu?.power), lang),
  };
}

export function ramView(ram: RamRecord | undefined, lang: Lang): RamView {
  const there = countersThere(ram);
  const total = positive(ram?.total_gb);
  const used = there ? present(ram?.used_gb) : null;
  const pct = present(ram?.percent, there);
  return {
    used: usedOfTotal(used, total, "GiB", lang),
    percent: percent(pct, lang),
    fraction: pct === null ? null : Math.min(1, pct / 100),
  };
}

// LibreHardwareMonitor names its GPUs by hardware path ("/gpu-nvidia/0"); Afterburner and
// nvidia-smi by index. Its fan sensor reads RPM, and its "Data" memory sensors read GB where the
// others read MB.
export function fromHardwareMonitor(gpu: GpuRecord): boolean {
  return typeof gpu.id === "string" && gpu.id.startsWith("/");
}

// Video memory in GiB from the source's unit: MB (MiB) for Afterburner, nvidia-smi and the
// monitor's "SmallData" sensors; the monitor's "Data" sensors already give GB, recognisable by a
// value below 256 (no card has 256 GB, none uses under 256 MB while it draws a desktop).
export function vramGib(v: number | null, hardwareMonitor: boolean): number | null {
  if (v === null) return null;
  return hardwareMonitor && v < 256 ? v : v / 1024;
}

export function gpuView(gpu: GpuRecord, index: number, lang: Lang): GpuView {
  const hm = fromHardwareMonitor(gpu);
  const fanValue = positive(gpu.fan_speed);
  const hotspotKey = "temperature_hotspot" in gpu;
  return {
    name: text(gpu.name) === DASH ? `GPU ${index + 1}` : (gpu.name as string),
    load: percent(present(gpu.load), lang),
    temp: celsius(positive(gpu.temperature), lang),
    hotspot: hotspotKey ? celsius(positive(gpu.temperature_hotspot), lang) : null,
    clock: mhz(positive(gpu.clock), lang),
    memoryClock: mhz(positive(gpu.memory_clock), lang),
    vram: usedOfTotal(vramGib(positive(gpu.memory_used), hm), vramGib(positive(gpu.memory_total), false), "GiB", lang),
    fan: fanValue === null ? DASH : hm ? fixed(fanValue, 0, lang) + SP + "RPM" : percent(fanValue, lang),
    power: watts(positive(gpu.power), lang),
  };
}

// Chart values: the same rules, null (a gap) where there is no reading.
export const chartLoad = (v: unknown): number | null => present(v);
export const chartTemp = (v: unknown): number | null => positive(v);

// "14:03:27" for the time of the last snapshot.
export function clock(ms: number): string {
  const d = new Date(ms);
  const two = (n: number): string => String(n).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
