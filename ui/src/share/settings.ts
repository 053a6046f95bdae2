// The share client's stored settings. Reads fall back to their defaults.
import { jsonSetting, readRaw, switchSetting, textSetting, writeRaw } from "../model/settings";
import { readSort, type SortKey } from "./text";

const isMap = (v: unknown): Record<string, string> | undefined =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, string>) : undefined;
const isList = <T>(v: unknown): T[] | undefined => (Array.isArray(v) ? (v as T[]) : undefined);

export const shareKeys = {
  enabled: switchSetting("varnel.share.enabled", false),
  name: textSetting("varnel.share.name"),
  // device id → name of the senders accepted without asking
  trusted: jsonSetting<Record<string, string>>("varnel.share.trusted", () => ({}), isMap),
  // device id → certificate fingerprint seen when the sender was trusted
  trustedPins: jsonSetting<Record<string, string>>("varnel.share.trustedPins", () => ({}), isMap),
  history: jsonSetting<unknown[]>("varnel.share.history", () => [], isList),
  autoOffMinutes: {
    key: "varnel.share.autoOffMinutes",
    get(): number {
      const v = Number(readRaw("varnel.share.autoOffMinutes"));
      return Number.isFinite(v) && v > 0 ? v : 0;
    },
    set(v: number) {
      writeRaw("varnel.share.autoOffMinutes", String(v));
    },
  },
  tab: {
    get: (): "send" | "receive" => (readRaw("varnel.share.tab") === "send" ? "send" : "receive"),
    set: (v: "send" | "receive") => writeRaw("varnel.share.tab", v),
  },
  sort: {
    get: (): SortKey => readSort(readRaw("varnel.share.sort")),
    set: (v: SortKey) => writeRaw("varnel.share.sort", v),
  },
  sortReversed: switchSetting("varnel.share.sortReversed", false),
};

export const AUTO_OFF_CHOICES: { minutes: number; label: string }[] = [
  { minutes: 0, label: "Never" },
  { minutes: 15, label: "After 15 minutes" },
  { minutes: 30, label: "After 30 minutes" },
  { minutes: 60, label: "After 1 hour" },
  { minutes: 120, label: "After 2 hours" },
];

// Notification settings of the interface: on unless exactly "0".
export const notifyAllowed = (): boolean => readRaw("varnel.notify.enabled") !== "0" && readRaw("varnel.notify.shareOffer") !== "0";
