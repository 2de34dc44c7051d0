// The server's sources of values (GET /api/sources) as the Server card shows them: one line per
// source with a coloured dot, its state and, for one that is not ok, what the user can do.
import type { Lang } from "./format";

export type SourceState = "ok" | "absent" | "failed" | "needs_permission" | "not_applicable";

export interface SourceEntry {
  name: string;
  state: SourceState;
  detail: string; // English, what the server saw
  since: number; // unix seconds
}

// The board's detail of a source nobody has asked yet (a step of a chain that an earlier step
// always answers, a source this version does not read): no advice for it.
export const NOT_CHECKED = "not checked yet";

export interface SourceLine {
  name: string;
  label: string;
  state: SourceState | "unchecked";
  stateText: string;
  hint: string | null; // what to do; none for ok and for a source this system cannot have
  detail: string;
}

const STATES: readonly SourceState[] = ["ok", "absent", "failed", "needs_permission", "not_applicable"];

// The route's list, keeping only well-formed entries in their order; null when it is no list.
export function parseSources(body: unknown): SourceEntry[] | null {
  if (!Array.isArray(body)) return null;
  const out: SourceEntry[] = [];
  for (const e of body) {
    if (!e || typeof e !== "object") continue;
    const { name, state, detail, since } = e as Record<string, unknown>;
    if (typeof name !== "string" || typeof state !== "string" || !STATES.includes(state as SourceState)) continue;
    out.push({
      name,
      state: state as SourceState,
      detail: typeof detail === "string" ? detail : "",
      since: typeof since === "number" && Number.isFinite(since) ? since : 0,
    });
  }
  return out;
}

type Texts = Record<Lang, string>;

const LABELS: Record<string, Texts> = {
  afterburner: { en: "Afterburner", pt: "Afterburner" },
  rtss: { en: "RTSS", pt: "RTSS" },
  presentmon: { en: "PresentMon", pt: "PresentMon" },
  lhm_wmi: { en: "LibreHardwareMonitor (WMI)", pt: "LibreHardwareMonitor (WMI)" },
  lhm_http: { en: "LibreHardwareMonitor (web)", pt: "LibreHardwareMonitor (web)" },
  ohm_wmi: { en: "OpenHardwareMonitor", pt: "OpenHardwareMonitor" },
  acpi: { en: "ACPI thermal zone", pt: "Zona térmica ACPI" },
  nvml: { en: "NVIDIA driver (NVML)", pt: "Driver NVIDIA (NVML)" },
  nvidia_smi: { en: "nvidia-smi", pt: "nvidia-smi" },
  system_counters: { en: "System counters", pt: "Contadores do sistema" },
};

const STATE_TEXTS: Record<SourceState, Texts> = {
  ok: { en: "OK", pt: "OK" },
  absent: { en: "not found", pt: "não encontrado" },
  failed: { en: "failed", pt: "falhou" },
  needs_permission: { en: "needs permission", pt: "precisa de permissão" },
  not_applicable: { en: "not on this system", pt: "não existe neste sistema" },
};

// What to do, by source and state ("*": any state that is not ok).
const HINTS: Record<string, Partial<Record<SourceState | "*", Texts>>> = {
  afterburner: {
    "*": { en: "Start Afterburner on the PC and switch on its monitoring", pt: "Abra o Afterburner no PC e ligue o monitoramento" },
  },
  rtss: { "*": { en: "Start RTSS on the PC", pt: "Abra o RTSS no PC" } },
  presentmon: {
    absent: { en: "Put PresentMon.exe beside the program", pt: "Coloque o PresentMon.exe ao lado do programa" },
    needs_permission: { en: "Allow frame capture on the PC", pt: "Permita a captura de quadros no PC" },
    failed: { en: "Check that PresentMon.exe can run on the PC", pt: "Verifique se o PresentMon.exe consegue rodar no PC" },
  },
  lhm_wmi: { "*": { en: "Start LibreHardwareMonitor on the PC", pt: "Abra o LibreHardwareMonitor no PC" } },
  lhm_http: {
    needs_permission: {
      en: "Give LibreHardwareMonitor's user name and password in lhm_url",
      pt: "Informe o usuário e a senha do LibreHardwareMonitor em lhm_url",
    },
    "*": {
      en: "Start LibreHardwareMonitor and switch on its Remote Web Server",
      pt: "Abra o LibreHardwareMonitor e ligue o Remote Web Server",
    },
  },
  ohm_wmi: { "*": { en: "Start OpenHardwareMonitor on the PC", pt: "Abra o OpenHardwareMonitor no PC" } },
  acpi: { "*": { en: "The PC's firmware gives no temperature here", pt: "O firmware do PC não informa a temperatura aqui" } },
  nvml: { "*": { en: "Install the NVIDIA driver (NVIDIA GPUs only)", pt: "Instale o driver da NVIDIA (só GPUs NVIDIA)" } },
  nvidia_smi: { "*": { en: "Install the NVIDIA driver (NVIDIA GPUs only)", pt: "Instale o driver da NVIDIA (só GPUs NVIDIA)" } },
  system_counters: { "*": { en: "Restart the server; see its log", pt: "Reinicie o servidor; veja o log" } },
};

const UNCHECKED: Texts = { en: "not checked yet", pt: "ainda não verificado" };

export function sourceLine(entry: SourceEntry, lang: Lang): SourceLine {
  const label = LABELS[entry.name]?.[lang] ?? entry.name;
  if (entry.state === "absent" && entry.detail === NOT_CHECKED) {
    return { name: entry.name, label, state: "unchecked", stateText: UNCHECKED[lang], hint: null, detail: entry.detail };
  }
  let hint: string | null = null;
  if (entry.state !== "ok" && entry.state !== "not_applicable") {
    const hints = HINTS[entry.name];
    hint = (hints?.[entry.state] ?? hints?.["*"])?.[lang] ?? null;
  }
  return { name: entry.name, label, state: entry.state, stateText: STATE_TEXTS[entry.state][lang], hint, detail: entry.detail };
}

// The Afterburner fact: from the sources when the server lists them (so "OK" only while values
// come from Afterburner), else the older status route's answer.
export function afterburnerFact(sources: SourceEntry[] | null, status: string | undefined, lang: Lang): string | null {
  const entry = sources?.find((e) => e.name === "afterburner");
  if (entry) return STATE_TEXTS[entry.state][lang];
  if (sources) return null;
  if (status === "ok") return "OK";
  return status ?? null;
}
