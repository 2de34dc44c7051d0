// The page's texts in English and Portuguese. The language comes from the browser's unless the
// user picked one with the switch (kept in this browser's storage).
import type { Lang } from "./format";

export const TEXTS = {
  en: {
    connecting: "Connecting…",
    live: "Live",
    reconnecting: "Reconnecting",
    lastData: "last data",
    noData: "no data yet",
    nowPlaying: "Now playing",
    noGame: "No game",
    frameTime: "frame time",
    fpsChart: "FPS, last 2 minutes",
    rename: "Rename game",
    renameLabel: "Name for",
    save: "Save",
    cancel: "Cancel",
    saved: "Name saved",
    notSaved: "The name was not saved",
    renamedTo: "now called",
    cpu: "CPU",
    load: "Load",
    temp: "Temperature",
    clock: "Clock",
    power: "Power",
    memory: "Memory",
    used: "In use",
    gpu: "GPU",
    hotspot: "Hot spot",
    memClock: "Memory clock",
    vram: "VRAM",
    fan: "Fan",
    noGpu: "No GPU data: start Afterburner or LibreHardwareMonitor on the PC.",
    server: "Server",
    host: "Host",
    os: "System",
    version: "Version",
    devices: "Connected devices",
    afterburner: "Afterburner",
    sources: "Sources of values",
    keepOn: "Keep screen on",
    keepOnUnavailable: "not offered by this browser here",
    language: "Language",
  },
  pt: {
    connecting: "Conectando…",
    live: "Ao vivo",
    reconnecting: "Reconectando",
    lastData: "últimos dados",
    noData: "ainda sem dados",
    nowPlaying: "Jogando agora",
    noGame: "Nenhum jogo",
    frameTime: "tempo de quadro",
    fpsChart: "FPS, últimos 2 minutos",
    rename: "Renomear jogo",
    renameLabel: "Nome para",
    save: "Salvar",
    cancel: "Cancelar",
    saved: "Nome salvo",
    notSaved: "O nome não foi salvo",
    renamedTo: "agora se chama",
    cpu: "CPU",
    load: "Uso",
    temp: "Temperatura",
    clock: "Clock",
    power: "Consumo",
    memory: "Memória",
    used: "Em uso",
    gpu: "GPU",
    hotspot: "Hot spot",
    memClock: "Clock mem.",
    vram: "VRAM",
    fan: "Ventoinha",
    noGpu: "Sem dados da GPU: abra o Afterburner ou o LibreHardwareMonitor no PC.",
    server: "Servidor",
    host: "Computador",
    os: "Sistema",
    version: "Versão",
    devices: "Dispositivos conectados",
    afterburner: "Afterburner",
    sources: "Fontes dos valores",
    keepOn: "Manter a tela ligada",
    keepOnUnavailable: "indisponível neste navegador aqui",
    language: "Idioma",
  },
} as const;

export type TextKey = keyof (typeof TEXTS)["en"];

const STORE_KEY = "zs.lang";

export function browserLang(languages: readonly string[]): Lang {
  for (const l of languages) {
    const tag = l.toLowerCase();
    if (tag.startsWith("pt")) return "pt";
    if (tag.startsWith("en")) return "en";
  }
  return "en";
}

export function initialLang(): Lang {
  try {
    const saved = localStorage.getItem(STORE_KEY);
    if (saved === "en" || saved === "pt") return saved;
  } catch {
    // storage may be off
  }
  const list = navigator.languages?.length ? navigator.languages : [navigator.language || ""];
  return browserLang(list);
}

export function saveLang(lang: Lang): void {
  try {
    localStorage.setItem(STORE_KEY, lang);
  } catch {
    // storage may be off
  }
}
