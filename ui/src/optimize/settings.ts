// What the Optimize screen keeps in local storage.
import { jsonSetting, readRaw, writeRaw } from "../model/settings";
import type { OptimizeTarget } from "../model/wire";
import { MAX_HISTORY, readProfiles, type OptimizeHistoryEntry, type OptimizeProfile, type Savings, type SortKey } from "./logic";

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export const optimizeProfiles = jsonSetting<OptimizeProfile[]>("varnel.optimize.profiles", () => [], readProfiles);

export const optimizeHistory = {
  ...jsonSetting<OptimizeHistoryEntry[]>("varnel.optimize.history", () => [], (v) => (Array.isArray(v) ? v : undefined)),
  save(list: OptimizeHistoryEntry[]) {
    writeRaw("varnel.optimize.history", JSON.stringify(list.slice(0, MAX_HISTORY)));
  },
};

export interface SizeRecord {
  sig: string;
  bytes: number;
  target: OptimizeTarget;
}
export const optimizeSizes = jsonSetting<Record<string, SizeRecord>>("varnel.optimize.sizes", () => ({}), (v) => (isObject(v) ? (v as Record<string, SizeRecord>) : undefined));

export const optimizeSavings = jsonSetting<Savings>("varnel.optimize.savings", () => ({}), (v) => (isObject(v) ? (v as Savings) : undefined));

// The CPU use the user chose; 0 when none.
export const optimizeThreads = {
  get(): number {
    const n = Number(readRaw("varnel.optimize.threads"));
    return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  },
  set(n: number) {
    writeRaw("varnel.optimize.threads", String(Math.max(0, Math.floor(n))));
  },
};

export const optimizeSort = {
  key(): SortKey {
    const v = readRaw("varnel.optimize.sortKey");
    return v === "size" || v === "volumes" ? v : "title";
  },
  desc: () => readRaw("varnel.optimize.sortDir") === "desc",
  set(key: SortKey, desc: boolean) {
    writeRaw("varnel.optimize.sortKey", key);
    writeRaw("varnel.optimize.sortDir", desc ? "desc" : "asc");
  },
};
