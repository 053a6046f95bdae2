// The download settings of Settings › Downloads, with the preferred-source
// slots and the spacing choice.
import type { SourceInfo } from "../model/suwayomi";
import { readRaw, switchSetting, writeRaw } from "../model/settings";
import { DEFAULT_SOURCE, preferredSources } from "./links";

export const downloadSwitches = {
  rawChaptersFolder: switchSetting("varnel.downloads.rawChaptersFolder", true),
  volumesInRoot: switchSetting("varnel.downloads.volumesInRoot", false),
  deleteLoose: switchSetting("varnel.downloads.deleteLoose", false),
  autoRetry: switchSetting("varnel.downloads.autoRetry", false),
  autoFollow: switchSetting("varnel.downloads.autoFollow", false),
  completeVolumesOnly: switchSetting("varnel.downloads.completeVolumesOnly", false),
};

// Desktop notifications of the downloads; on unless set to "0".
export const downloadNotices = {
  downloadDone: switchSetting("varnel.notify.downloadDone", true),
  downloadFailed: switchSetting("varnel.notify.downloadFailed", true),
  newChapters: switchSetting("varnel.notify.newChapters", true),
};

const number = (key: string, fallback: number) => ({
  get(): number {
    const raw = readRaw(key);
    const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
    return Number.isFinite(n) ? n : fallback;
  },
  set(v: number) {
    writeRaw(key, String(v));
  },
});

export const spacingSec = number("varnel.downloads.spacingSec", 0);
export const autoFollowCheckHours = number("varnel.downloads.autoFollowCheckHours", 24);

export const SPACING_PRESETS: [string, number][] = [
  ["Off", 0],
  ["5 min", 300],
  ["15 min", 900],
  ["30 min", 1800],
  ["60 min", 3600],
];
export const CHECK_HOURS: [string, number][] = [
  ["Every 6 hours", 6],
  ["Every 12 hours", 12],
  ["Once a day", 24],
  ["Every 3 days", 72],
  ["Once a week", 168],
];
export const IDLE_LABELS: [string, number][] = [
  ["Never", 0],
  ["After 15 minutes", 15],
  ["After 30 minutes", 30],
  ["After 1 hour", 60],
  ["After 2 hours", 120],
];

export const isPresetSpacing = (sec: number): boolean => SPACING_PRESETS.some(([, v]) => v === sec);

// The seconds to store for a choice of the spacing list ("custom" or a preset).
export function spacingChoice(choice: string, current: number): number {
  if (choice !== "custom") return Number(choice);
  return isPresetSpacing(current) ? 600 : current;
}

// Whole minutes, at least 1, as seconds; null for a value that is not one.
export function customMinutes(text: string): number | null {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) && n >= 1 ? n * 60 : null;
}

export const sourceLabel = (s: SourceInfo): string => `${s.display_name || s.name || "Source"}${s.lang ? ` · ${s.lang}` : ""}`;

// The three slots as shown: the stored ids, or with nothing stored the
// source named like the default one as the first choice.
export function shownSlots(stored: readonly string[], sources: readonly SourceInfo[]): string[] {
  const base = stored.length ? stored.slice(0, 3) : [sources.find((s) => s.name.toLowerCase().includes(DEFAULT_SOURCE.toLowerCase()))?.id ?? ""];
  return [0, 1, 2].map((i) => (base[i] ? String(base[i]) : ""));
}

// Choosing `id` ("" for none) in slot `i` of what the slots show; answers the
// list to store: the chosen slots in order, the id gone from the others.
export function chooseSlot(slots: readonly string[], i: number, id: string): string[] {
  const next = slots.map((s, j) => (j === i ? id : s === id ? "" : s));
  return next.filter(Boolean);
}

// The sources slot `i` offers: none chosen in an earlier slot.
export const slotOptions = (slots: readonly string[], i: number, sources: readonly SourceInfo[]): SourceInfo[] =>
  sources.filter((s) => !slots.slice(0, i).includes(String(s.id)));

export const savePreferred = (ids: string[]): void => preferredSources.set(ids);
