// The account's pure rules: the user record, the publishable key, the
// progress merge, the settings snapshot and the download history's layout.

export interface AccountUser {
  id: string;
  email: string;
  name: string;
}

export interface DesktopAuth {
  token: string;
  user: AccountUser;
}

export interface DesktopLink {
  code: string;
  secret: string;
}

// The outside sign-in service's user, as its script gives it.
export interface ServiceUser {
  id?: unknown;
  firstName?: unknown;
  username?: unknown;
  primaryEmailAddress?: { emailAddress?: unknown } | null;
  emailAddresses?: { emailAddress?: unknown }[] | null;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function userFromService(u: ServiceUser): AccountUser {
  const email = text(u.primaryEmailAddress?.emailAddress) || text(u.emailAddresses?.[0]?.emailAddress);
  const name = text(u.firstName) || text(u.username) || email.split("@")[0] || "you";
  return { id: text(u.id), email, name };
}

// A stored desktop record, or null for a missing or unreadable one.
export function parseDesktopAuth(raw: string | null): DesktopAuth | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as { token?: unknown; user?: unknown };
    if (!v || typeof v !== "object" || typeof v.token !== "string") return null;
    const u = (v.user && typeof v.user === "object" ? v.user : {}) as Record<string, unknown>;
    return { token: v.token, user: { ...u, id: text(u.id), email: text(u.email), name: text(u.name) } };
  } catch {
    return null;
  }
}

// The front-end host named by a publishable key ("pk_test_" or "pk_live_"
// and the Base64 of the host with "$" appended), or "" when it names none.
export function hostFromKey(key: string): string {
  const m = /^pk_(test|live)_(.*)$/.exec(key);
  if (!m) return "";
  try {
    return atob(m[2]).replace(/\$+$/, "");
  } catch {
    return "";
  }
}

// The initial shown for a user: of the name, else the e-mail, else "V".
export function initialOf(user: { name?: string; email?: string } | null): string {
  const s = user?.name || user?.email || "V";
  return s.charAt(0).toUpperCase();
}

// Link screen status lines drawn in the error colour.
export function isErrorStatus(status: string): boolean {
  return /invalid|expired|Could not|Couldn't/.test(status);
}

// Progress entries by series key.
export type ProgressEntries = Record<string, Record<string, unknown>>;

const stamp = (e: unknown, missing: number): number => {
  if (!e || typeof e !== "object") return missing;
  const t = (e as { updatedAt?: unknown }).updatedAt;
  return typeof t === "number" && Number.isFinite(t) ? t : 0;
};

// Remote entries replace local ones whole when they are newer; answers the
// merged map and whether anything was taken.
export function mergeProgressEntries(local: ProgressEntries, remote: unknown): { merged: ProgressEntries; changed: boolean } {
  const merged = { ...local };
  let changed = false;
  if (!remote || typeof remote !== "object") return { merged, changed };
  for (const [key, entry] of Object.entries(remote as Record<string, unknown>)) {
    if (!entry || typeof entry !== "object" || Array.isArray(entry)) continue;
    if (stamp(entry, 0) > stamp(merged[key], -1)) {
      merged[key] = entry as Record<string, unknown>;
      changed = true;
    }
  }
  return { merged, changed };
}

export function titleEntries(all: ProgressEntries): ProgressEntries {
  const out: ProgressEntries = {};
  for (const [k, v] of Object.entries(all)) if (k.startsWith("t:")) out[k] = v;
  return out;
}

// The settings that travel between devices.
export const SYNCED_KEYS: readonly string[] = [
  "varnel.reader.bg",
  "varnel.reader.direction",
  "varnel.reader.fit",
  "varnel.reader.mode",
  "varnel.reader.zoom",
  "varnel.reader.pinBars",
  "varnel.reader.spreadsSolo",
  "varnel.reader.bookAnim",
  "varnel.library.view",
  "varnel.library.sort",
  "varnel.library.excluded",
  "varnel.downloads.autoFollow",
  "varnel.downloads.autoFollowCheckHours",
  "varnel.downloads.planOverrides",
  "varnel.downloads.autoRetry",
  "varnel.downloads.completeVolumesOnly",
  "varnel.downloads.deleteLoose",
  "varnel.downloads.rawChaptersFolder",
  "varnel.downloads.volumesInRoot",
  "varnel.downloads.preferredSources",
  "varnel.downloads.spacingSec",
  "varnel.a11y.uiScale",
  "varnel.a11y.reduceMotion",
  "varnel.a11y.contrast",
  "varnel.optimize.profiles",
  "varnel.optimize.threads",
  "varnel.system.closeToTray",
  "varnel.system.startMinimized",
  "varnel.theme",
  "varnel.theme.custom",
  "varnel.theme.saved",
  "varnel.theme.autoPair",
  "varnel.theme.font",
  "varnel.theme.backdrop",
  "varnel.theme.coverColours",
];
const SYNCED = new Set(SYNCED_KEYS);
export const SERIES_PREFIX = "varnel.reader.series.";

export function isSyncedKey(key: string): boolean {
  return SYNCED.has(key) || key.startsWith(SERIES_PREFIX);
}

export type Snapshot = Record<string, string>;

// The synced keys that have a value, from a storage-like reader.
export function takeSnapshot(store: { length: number; key(i: number): string | null; getItem(k: string): string | null }): Snapshot {
  const out: Snapshot = {};
  for (const k of SYNCED_KEYS) {
    const v = store.getItem(k);
    if (v !== null) out[k] = v;
  }
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i);
    if (k && k.startsWith(SERIES_PREFIX)) {
      const v = store.getItem(k);
      if (v !== null) out[k] = v;
    }
  }
  return out;
}

export function signatureOf(s: Snapshot): string {
  return Object.keys(s)
    .sort()
    .map((k) => `${k}=${s[k]}`)
    .join("|");
}

// Keys whose value differs between two snapshots (present on one side counts).
export function changedKeys(a: Snapshot, b: Snapshot): string[] {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].filter((k) => a[k] !== b[k]);
}

// The upload of a settings push: the remote set with the sent keys set to
// their local value, or removed where the device has none.
export function buildUpload(remote: Snapshot, local: Snapshot, send: Iterable<string>): Snapshot {
  const out = { ...remote };
  for (const k of send) {
    if (k in local) out[k] = local[k];
    else delete out[k];
  }
  return out;
}

// The remote values to write: texts of synced keys that are not dirty and
// differ from what is stored. Other keys stay on the device.
export function settingsToApply(remote: unknown, stored: (k: string) => string | null, dirty: ReadonlySet<string>): Snapshot {
  const out: Snapshot = {};
  if (!remote || typeof remote !== "object") return out;
  for (const [k, v] of Object.entries(remote as Record<string, unknown>)) {
    if (typeof v !== "string" || dirty.has(k) || !isSyncedKey(k)) continue;
    if (stored(k) !== v) out[k] = v;
  }
  return out;
}

export interface DownloadRecord {
  id: string;
  title: string;
  cover: string;
  volumes: number;
  chapters: number;
  at: number;
  raw: boolean;
  device: string;
}

const num = (v: unknown, d: number): number => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() && Number.isFinite(Number(v)) ? Number(v) : d);

export function downloadRecord(item: Record<string, unknown>, device: string, now: number): DownloadRecord {
  return {
    id: item.id == null ? "" : String(item.id),
    title: String(item.title ?? ""),
    cover: typeof item.cover === "string" ? item.cover : "",
    volumes: num(item.volumes, 0),
    chapters: num(item.chapters, 0),
    at: num(item.at, now),
    raw: Boolean(item.raw),
    device,
  };
}

export interface DayGroup<T> {
  label: string;
  rows: T[];
}

function dayStart(t: number): number {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function dayLabel(at: number, now: number, locale?: string): string {
  const today = dayStart(now);
  const day = dayStart(at);
  if (day === today) return "Today";
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return "Yesterday";
  const d = new Date(at);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  return d.toLocaleDateString(locale, { weekday: "short", month: "short", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) });
}

// Consecutive rows of one local day form one group, in the given order.
export function groupByDay<T extends { at: number }>(rows: T[], now: number, locale?: string): DayGroup<T>[] {
  const out: DayGroup<T>[] = [];
  let last: number | null = null;
  for (const r of rows) {
    const day = dayStart(r.at);
    if (day !== last) {
      out.push({ label: dayLabel(r.at, now, locale), rows: [] });
      last = day;
    }
    out[out.length - 1].rows.push(r);
  }
  return out;
}

export const HISTORY_FIRST = 8;
export const HISTORY_STEP = 20;

// What the history's footer offers with `shown` of `total` rows drawn.
export function historyMore(shown: number, total: number): { more: number; less: boolean } {
  const left = total - shown;
  return { more: left > 0 ? Math.min(HISTORY_STEP, left) : 0, less: left <= 0 && total > HISTORY_FIRST };
}

export function rowSummary(r: { raw: boolean; volumes: number; chapters: number }): string {
  const base = r.raw ? "loose chapters" : `${r.volumes} ${r.volumes === 1 ? "volume" : "volumes"}`;
  return r.chapters ? `${base} · ${r.chapters} ch` : base;
}
