// The notifications log: what happened in the background (downloads,
// translations, contributions, followers), newest first, at most 120
// entries, with the time it was last looked at. Every change sends
// "varnel:notifications"; storage failures are ignored.
import { jsonSetting, readRaw, writeRaw } from "./settings";
import { sendWindowEvent, WindowEvents } from "./windowEvents";

export const LOG_MAX = 120;

export interface LogEntry {
  id: string;
  at: number;
  type: string;
  [field: string]: unknown;
}

const isEntry = (v: unknown): v is LogEntry =>
  !!v && typeof v === "object" && typeof (v as LogEntry).id === "string" && typeof (v as LogEntry).at === "number";

const logSetting = jsonSetting<LogEntry[]>("varnel.notifications.log", () => [], (v) => (Array.isArray(v) ? v.filter(isEntry) : undefined));
const SEEN = "varnel.notifications.seen";

// The parsed list, read again only when the stored text changed.
let last: { raw: string | null; log: LogEntry[] } = { raw: null, log: [] };
export function readLog(): LogEntry[] {
  const raw = readRaw(logSetting.key);
  if (raw !== last.raw || raw === null) last = { raw, log: logSetting.get() };
  return last.log;
}

export function entryId(now: number, random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `ev_${now}_${tail}`;
}

export function logNotification(type: string, fields: Record<string, unknown> = {}, now = Date.now()): LogEntry {
  const entry: LogEntry = { id: entryId(now), at: now, type, ...fields };
  logSetting.set([entry, ...readLog()].slice(0, LOG_MAX));
  sendWindowEvent(WindowEvents.notifications);
  return entry;
}

export function clearLog(): void {
  logSetting.set([]);
  sendWindowEvent(WindowEvents.notifications);
}

export function logSeenAt(): number {
  const v = Number(readRaw(SEEN));
  return Number.isFinite(v) && v > 0 ? v : 0;
}

export function markLogSeen(now = Date.now()): void {
  writeRaw(SEEN, String(now));
  sendWindowEvent(WindowEvents.notifications);
}
