// Data used by downloads on this computer: bytes per local day and in all,
// under "varnel.downloads.usage".
import { readRaw, writeRaw } from "../model/settings";
import type { DownloadItem } from "./records";

export const USAGE_KEY = "varnel.downloads.usage";
export const USAGE_EVENT = "varnel:usage-changed";

export interface DataUsage {
  days: Record<string, number>;
  total: number;
}

export function localDate(t: number): string {
  const d = new Date(t);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${String(d.getFullYear()).padStart(4, "0")}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function readUsage(): DataUsage | null {
  try {
    const v = JSON.parse(readRaw(USAGE_KEY) ?? "null") as DataUsage | null;
    return v && typeof v.days === "object" && v.days !== null && !Array.isArray(v.days) ? { days: v.days, total: Number(v.total) || 0 } : null;
  } catch {
    return null;
  }
}

// Rebuilt from the finished entries' sizes when no valid record is stored.
function rebuilt(items: readonly DownloadItem[]): DataUsage {
  const u: DataUsage = { days: {}, total: 0 };
  for (const e of items) {
    if (e.status !== "done" || !(Number(e.bytes) > 0) || !e.finishedAt) continue;
    const day = localDate(e.finishedAt);
    u.days[day] = (u.days[day] ?? 0) + Number(e.bytes);
    u.total += Number(e.bytes);
  }
  return u;
}

export function addUsage(bytes: number, at: number, items: () => readonly DownloadItem[]): void {
  const n = Math.round(Number(bytes));
  if (!(n > 0)) return;
  const u = readUsage() ?? rebuilt(items());
  const day = localDate(at);
  u.days[day] = (u.days[day] ?? 0) + n;
  u.total += n;
  writeRaw(USAGE_KEY, JSON.stringify(u));
  window.dispatchEvent(new Event(USAGE_EVENT));
}

export interface UsageTotals {
  today: number;
  week: number;
  month: number;
  year: number;
  all: number;
}

export function usageTotals(now: number, u: DataUsage | null = readUsage()): UsageTotals {
  const out: UsageTotals = { today: 0, week: 0, month: 0, year: 0, all: u?.total ?? 0 };
  if (!u) return out;
  const today = localDate(now);
  const since = (days: number) => {
    const d = new Date(now);
    d.setDate(d.getDate() - days);
    return localDate(d.getTime());
  };
  const w = since(6);
  const m = since(29);
  const y = since(364);
  for (const [day, raw] of Object.entries(u.days)) {
    const b = Number(raw) || 0;
    if (day > today) continue;
    if (day === today) out.today += b;
    if (day >= w) out.week += b;
    if (day >= m) out.month += b;
    if (day >= y) out.year += b;
  }
  return out;
}
