// The Organize settings and history in local storage.
import { jsonSetting, readRaw, switchSetting, writeRaw } from "../model/settings";
import { DEFAULT_TEMPLATE, formatOf, type HistoryEntry, type OrganizeFormat } from "./logic";

const FORMAT = "varnel.organize.format";
const TEMPLATE = "varnel.organize.nameTemplate";

export const organizeFormat = {
  key: FORMAT,
  get: (): OrganizeFormat => formatOf(readRaw(FORMAT)),
  set: (f: OrganizeFormat) => writeRaw(FORMAT, f),
};

// An emptied pattern is stored as the default; the empty text stays in use
// until the screen is reloaded.
export const organizeTemplate = {
  key: TEMPLATE,
  get: (): string => readRaw(TEMPLATE) ?? DEFAULT_TEMPLATE,
  set: (t: string) => writeRaw(TEMPLATE, t === "" ? DEFAULT_TEMPLATE : t),
};

export const organizeAddCovers = switchSetting("varnel.organize.addCovers", false);

export const organizeHistory = jsonSetting<HistoryEntry[]>("varnel.organize.history", () => [], (v) =>
  Array.isArray(v) ? (v as HistoryEntry[]).slice(0, 30) : undefined,
);
