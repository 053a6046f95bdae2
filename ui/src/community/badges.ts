// The badge catalogue and what profiles show of it.
import { readRaw, writeRaw } from "../model/settings";

export interface Badge {
  id: string;
  name: string;
  how: string;
  hue: number;
  given?: boolean;
  secret?: boolean;
  gold?: boolean;
}

export const BADGES: readonly Badge[] = [
  { id: "team", name: "Varnel team", how: "Builds Varnel.", hue: 25, given: true, secret: true },
  { id: "moderator", name: "Moderator", how: "Keeps the community friendly.", hue: 250, given: true, secret: true },
  { id: "tester", name: "Tester", how: "Tries new versions before release and reports back. Ask about it on Discord.", hue: 190, given: true },
  { id: "bug_hunter", name: "Bug hunter", how: "Reported a bug that got fixed.", hue: 140, given: true },
  { id: "translator", name: "Translator", how: "Helped translate Varnel.", hue: 290, given: true, secret: true },
  { id: "artist", name: "Artist", how: "Made art for Varnel.", hue: 330, given: true, secret: true },
  { id: "beta", name: "Beta reader", how: "Read with Varnel before version 1.0.", hue: 265 },
  { id: "top_contributor", name: "Contributor of the month", how: "Topped the monthly contributors' leaderboard.", hue: 85, gold: true },
  { id: "archivist", name: "Archivist", how: "Had 25 catalog contributions approved.", hue: 45 },
  { id: "contributor", name: "Contributor", how: "Had a catalog contribution approved (Requests → Contribute).", hue: 200 },
  { id: "curator", name: "Curator", how: "Shares a collection on their profile.", hue: 305 },
  { id: "streak_30", name: "Month streak", how: "Read 30 days in a row.", hue: 35 },
  { id: "streak_7", name: "Week streak", how: "Read 7 days in a row.", hue: 50 },
  { id: "chapters_5000", name: "Bibliophile", how: "Read 5,000 chapters.", hue: 280 },
  { id: "chapters_1000", name: "Bookworm", how: "Read 1,000 chapters.", hue: 230 },
  { id: "chapters_100", name: "Avid reader", how: "Read 100 chapters.", hue: 210 },
  { id: "completed_50", name: "Completionist", how: "Finished 50 series.", hue: 160 },
  { id: "completed_10", name: "Finisher", how: "Finished 10 series.", hue: 170 },
  { id: "anniversary", name: "One year in", how: "Has been on Varnel for a year.", hue: 345 },
];

export const FEATURED_LIMIT = 3;
export const SEEN_KEY = "varnel.badges.seen";
export const MUTED_KEY = "varnel.badges.muted";
export const ANNOUNCED_KEY = "varnel.badges.announced";
export const NOTICED_KEY = "varnel.profile.noticed";

export type BadgeField = Record<string, number | null> | { id: string; at: number | null }[] | null | undefined;
export type EarnedBadge = Badge & { at: number };

function times(badges: BadgeField): Map<string, number> {
  const out = new Map<string, number>();
  if (Array.isArray(badges)) {
    for (const b of badges) if (b && typeof b.id === "string" && b.at !== null && b.at !== undefined) out.set(b.id, Number(b.at) || 0);
  } else if (badges && typeof badges === "object") {
    for (const [id, at] of Object.entries(badges)) if (at !== null && at !== undefined) out.set(id, Number(at) || 0);
  }
  return out;
}

export function earnedBadges(badges: BadgeField): EarnedBadge[] {
  const t = times(badges);
  return BADGES.filter((b) => t.has(b.id)).map((b) => ({ ...b, at: t.get(b.id) ?? 0 }));
}

export function toEarn(badges: BadgeField): Badge[] {
  const t = times(badges);
  return BADGES.filter((b) => !b.secret && !t.has(b.id));
}

// "<earned> of <earned + still to earn>"
export function badgeCount(badges: BadgeField): string {
  const e = earnedBadges(badges).length;
  return `${e} of ${e + toEarn(badges).length}`;
}

export function featuredBadges(explicit: string[] | null | undefined, badges: BadgeField): Badge[] {
  const known = new Map(BADGES.map((b) => [b.id, b]));
  const ids = explicit ?? earnedBadges(badges).map((b) => b.id);
  return ids
    .map((id) => known.get(id))
    .filter((b): b is Badge => !!b)
    .slice(0, FEATURED_LIMIT);
}

// The featured list after a star press.
export function toggleFeatured(explicit: string[] | null | undefined, badges: BadgeField, id: string): string[] {
  const list = (explicit ?? earnedBadges(badges).map((b) => b.id)).slice(0, FEATURED_LIMIT);
  return (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]).slice(0, FEATURED_LIMIT);
}

export interface ProgressFigures {
  chapters: number;
  completed: number;
  streak: number;
  approved?: number;
}

export function badgeProgress(id: string, f: ProgressFigures): { value: number; target: number; unit: string } | null {
  const rows: Record<string, [number | undefined, number, string]> = {
    chapters_100: [f.chapters, 100, "chapters"],
    chapters_1000: [f.chapters, 1000, "chapters"],
    chapters_5000: [f.chapters, 5000, "chapters"],
    completed_10: [f.completed, 10, "series"],
    completed_50: [f.completed, 50, "series"],
    streak_7: [f.streak, 7, "days in a row"],
    streak_30: [f.streak, 30, "days in a row"],
    contributor: [f.approved, 1, "approved"],
    archivist: [f.approved, 25, "approved"],
  };
  const r = rows[id];
  if (!r || r[0] === undefined) return null;
  return { value: r[0], target: r[1], unit: r[2] };
}

export function progressText(p: { value: number; target: number; unit: string }, locale?: string): string {
  const fmt = (n: number) => n.toLocaleString(locale ?? "en-US");
  return `${fmt(Math.min(p.value, p.target))} / ${fmt(p.target)} ${p.unit}`;
}

// Badges new since the last call on this device; the first run records only.
export function newBadges(badges: Record<string, unknown> | null | undefined): Badge[] {
  const known = new Set(BADGES.map((b) => b.id));
  const ids = Object.keys(badges ?? {}).filter((id) => known.has(id));
  let previous: string[] | null = null;
  try {
    const v = JSON.parse(readRaw(SEEN_KEY) ?? "null");
    if (Array.isArray(v)) previous = v.map(String);
  } catch {
    previous = null;
  }
  writeRaw(SEEN_KEY, JSON.stringify(ids));
  if (readRaw(SEEN_KEY) !== JSON.stringify(ids)) return [];
  if (!previous) return [];
  const before = new Set(previous);
  return BADGES.filter((b) => ids.includes(b.id) && !before.has(b.id));
}

export interface BadgeColours {
  fg: string;
  bg: string;
  ring: string;
  text: string;
}

export function badgeColours(b: Badge): BadgeColours {
  if (b.gold)
    return {
      fg: "#3a2405",
      bg: "linear-gradient(135deg, #ffe08a 0%, #f4b23e 48%, #e6892c 100%)",
      ring: "#ffdd8f",
      text: "color-mix(in oklch, oklch(0.72 0.15 70) 72%, var(--text))",
    };
  const h = b.hue;
  return {
    fg: `oklch(0.92 0.06 ${h})`,
    bg: `linear-gradient(140deg, oklch(0.62 0.15 ${h}) 0%, oklch(0.46 0.14 ${h + 20}) 100%)`,
    ring: `oklch(0.72 0.12 ${h} / 0.6)`,
    text: `color-mix(in oklch, oklch(0.7 0.14 ${h}) 70%, var(--text))`,
  };
}

export interface BurstPiece {
  x: number;
  y: number;
  turn: number;
  delay: number;
  shape: "dot" | "square" | "bar";
  colour: string;
}

// The 18 pieces that fly out of a new badge.
export function burstPieces(b: Badge): BurstPiece[] {
  const ring = badgeColours(b).ring;
  const h = b.hue;
  const colours = [ring, `oklch(0.78 0.15 ${h})`, `oklch(0.85 0.14 ${h + 40})`, "oklch(0.86 0.15 85)"];
  const shapes = ["dot", "square", "bar"] as const;
  return Array.from({ length: 18 }, (_, t) => {
    const angle = (t / 18) * 2 * Math.PI + ((37 * t) % 10) / 25;
    const dist = 64 + ((53 * t) % 46);
    return {
      x: Math.cos(angle) * dist,
      y: Math.sin(angle) * dist * 0.8 + 26,
      turn: ((97 * t) % 540) - 270,
      delay: 0.32 + (t % 4) * 0.03,
      shape: shapes[t % 3],
      colour: colours[t % 4],
    };
  });
}

export function mutedSetting(): boolean {
  return readRaw(MUTED_KEY) === "1";
}
