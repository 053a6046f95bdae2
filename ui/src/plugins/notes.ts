// The plug-ins' release notes: the built-in table, the seen versions the
// user dismissed, the notes a pending update announces, and version order.
import { notifyFreshChanged } from "../components/fresh";
import { jsonSetting } from "../model/settings";

export interface PluginRelease {
  version: string;
  new?: string[];
  improved?: string[];
  fixed?: string[];
}

export const CATEGORIES = [
  { key: "new", label: "New", tone: "accent" },
  { key: "improved", label: "Improved", tone: "green" },
  { key: "fixed", label: "Fixed", tone: "dim" },
] as const;

// Newest first; the first record is the plug-in's current version.
export const RELEASE_NOTES: Record<string, PluginRelease[]> = {
  tracking: [
    {
      version: "0.1.0",
      new: [
        "Connect AniList, MyAnimeList, Shikimori, MangaBaka, Kitsu and MangaUpdates, and your lists move forward as you read",
        "Import your progress and statuses from each site",
        "Every send shows a preview of each change first",
        "The tracker manager: every match, status and site in one place",
        "The series' tracking sheet, from its page",
      ],
    },
  ],
  music: [
    {
      version: "0.1.0",
      new: ["Play your computer's music from the top bar or a floating player", "Paste a YouTube link and it plays in the same queue"],
    },
  ],
  narrator: [
    {
      version: "1.1.0",
      new: ["Built-in natural voices after one download"],
      improved: ["A voice or speed change applies from the next bubble"],
    },
    { version: "1.0.0", new: ["Reads the bubbles aloud in page order with your system voices"] },
  ],
  translate: [
    { version: "1.2.0", new: ["A built-in offline translator, one download per language"] },
    { version: "1.1.0", new: ["Your own local language model, with per-series notes and a glossary"] },
    { version: "1.0.0", new: ["The system's on-device translation into 20+ languages"] },
  ],
  learn: [{ version: "0.1.0", new: ["Look up, save and review words as flash cards"] }],
  readtogether: [
    { version: "0.2.0", new: ["Public rooms, listed in Social unless they have a password"] },
    {
      version: "0.1.0",
      new: [
        "Rooms where the host turns the pages and the chat tags each message with its page",
        "Three ways to turn: manual, everyone ready, or timed",
        "Draw on the page together",
        "Host controls: password, remove readers, chat off, close the room",
        "Up next: line up the next volumes or another series",
        "Rejoin after a disconnect, in the same seat",
      ],
    },
  ],
};

// Part by part as decimal integers; a part without leading digits and a
// missing part count as 0.
export function compareVersions(a: string, b: string): number {
  const pa = String(a).split(".");
  const pb = String(b).split(".");
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = parseInt(pa[i] ?? "", 10) || 0;
    const y = parseInt(pb[i] ?? "", 10) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export function currentVersion(id: string): string {
  return RELEASE_NOTES[id]?.[0]?.version ?? "0.0.0";
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const texts = (v: unknown): string[] | undefined => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined);

// The records a pending update's manifest announces for `id` that are newer
// than the running version, in the manifest's order.
export function updateNotes(id: string, pending: { rawJson?: unknown } | null | undefined): PluginRelease[] {
  const plugins = isRecord(pending?.rawJson) ? pending.rawJson.plugins : undefined;
  const list = isRecord(plugins) ? plugins[id] : undefined;
  if (!Array.isArray(list)) return [];
  const current = currentVersion(id);
  const out: PluginRelease[] = [];
  for (const r of list) {
    if (!isRecord(r) || typeof r.version !== "string" || !r.version) continue;
    if (compareVersions(r.version, current) <= 0) continue;
    out.push({ version: r.version, new: texts(r.new), improved: texts(r.improved), fixed: texts(r.fixed) });
  }
  return out;
}

export const seenVersions = jsonSetting<Record<string, string> | null>("varnel.plugins.seen", () => null, (v) =>
  isRecord(v) ? (Object.fromEntries(Object.entries(v).filter(([, x]) => typeof x === "string")) as Record<string, string>) : undefined,
);

// Before the first screen: an installation without the record starts from
// what it had (Narrator and Translate at 1.1.0 when onboarding was done);
// every plug-in without an entry is at its current version.
export function prepareSeenVersions(onboardingDone: boolean): Record<string, string> {
  const seen = seenVersions.get() ?? (onboardingDone ? { narrator: "1.1.0", translate: "1.1.0" } : {});
  for (const id of Object.keys(RELEASE_NOTES)) if (!(id in seen)) seen[id] = currentVersion(id);
  seenVersions.set(seen);
  return seen;
}

export function unseenNotes(id: string, seen: Record<string, string> | null = seenVersions.get()): PluginRelease[] {
  const at = seen?.[id];
  if (at === undefined) return [];
  return (RELEASE_NOTES[id] ?? []).filter((r) => compareVersions(r.version, at) > 0);
}

export function markNotesSeen(id: string): void {
  seenVersions.set({ ...(seenVersions.get() ?? {}), [id]: currentVersion(id) });
  notifyFreshChanged();
}

export function anyNotes(pending: { rawJson?: unknown } | null | undefined): boolean {
  const seen = seenVersions.get();
  return Object.keys(RELEASE_NOTES).some((id) => updateNotes(id, pending).length > 0 || unseenNotes(id, seen).length > 0);
}

// What a banner says of the notes it shows.
export function notesSummary(notes: PluginRelease[]): { headline: string; total: number } {
  const top = notes[0];
  const first = top ? CATEGORIES.map((c) => top[c.key] ?? []).find((l) => l.length > 0) : undefined;
  const total = notes.reduce((n, r) => n + CATEGORIES.reduce((m, c) => m + (r[c.key]?.length ?? 0), 0), 0);
  return { headline: first?.[0] ?? "", total };
}

// A list of more than four lines shows three and a toggle; exactly four show.
export function foldFeatures<T>(lines: T[], expanded: boolean): { shown: T[]; toggle: boolean } {
  const toggle = lines.length > 4;
  return { shown: toggle && !expanded ? lines.slice(0, 3) : lines, toggle };
}
