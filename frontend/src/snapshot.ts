// The snapshot as the page reads it (every field may be missing or of another type: the page
// checks before it uses), and the names users gave to games.
import type { CpuRecord, GpuRecord, RamRecord } from "./format";

export interface Snapshot {
  cpu?: CpuRecord;
  ram?: RamRecord;
  gpus?: GpuRecord[];
  fps?: unknown;
  frame_time?: unknown;
  rtss_connected?: unknown;
  game?: unknown;
  game_id?: unknown;
  system?: { hostname?: unknown; os?: unknown };
  client_count?: unknown;
  game_executable?: unknown;
}

// A GPU keeps its card and chart history while its place and identifier stay.
export function gpuKey(gpu: GpuRecord, index: number): string {
  return `${index}:${typeof gpu.id === "string" ? gpu.id : ""}:${typeof gpu.name === "string" ? gpu.name : ""}`;
}

// Names given to games, by executable in lower case (as the server stores them): learnt from
// `game_name_updated` and kept in this browser, since the server offers no way to read them.
const STORE_KEY = "zs.names";
const MAX_NAMES = 500;

export class NameBook {
  private names = new Map<string, string>();

  constructor(private readonly storage: Pick<Storage, "getItem" | "setItem"> | null = safeStorage()) {
    try {
      const saved = JSON.parse(this.storage?.getItem(STORE_KEY) ?? "{}") as unknown;
      if (saved && typeof saved === "object" && !Array.isArray(saved)) {
        for (const [k, v] of Object.entries(saved)) if (typeof v === "string") this.names.set(k, v);
      }
    } catch {
      // a damaged entry is ignored
    }
  }

  get(executable: string): string | undefined {
    return this.names.get(executable.toLowerCase());
  }

  // An empty name (the HTTP route accepts one) takes the given name away.
  set(executable: string, name: string): void {
    const key = executable.toLowerCase();
    this.names.delete(key);
    if (name) this.names.set(key, name);
    while (this.names.size > MAX_NAMES) this.names.delete(this.names.keys().next().value as string);
    try {
      this.storage?.setItem(STORE_KEY, JSON.stringify(Object.fromEntries(this.names)));
    } catch {
      // storage full or off: the name lasts while the page is open
    }
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
