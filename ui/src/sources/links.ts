// Addresses on the Suwayomi server and its sources, the source list's
// order and grouping, and the phone's link sources.
import type { SourceInfo } from "../model/suwayomi";
import { jsonSetting } from "../model/settings";
import { iconData, listSources, ping } from "./api";
import { MANAGED_URL, storedUrl } from "./settings";

const trimEnd = (s: string): string => s.replace(/\/+$/, "");
const absolute = (s: string): boolean => /^https?:\/\//i.test(s);

// An image on the server, as an address without credentials: an absolute
// one is kept, a server path is joined to the server's address.
export function serverImageUrl(path: string, url = storedUrl()): string {
  if (!path) return "";
  if (absolute(path)) return path;
  return `${trimEnd(url || MANAGED_URL)}/${path.replace(/^\/+/, "")}`;
}

export const serverSeriesUrl = (mangaId: number | string, url = storedUrl()): string => `${trimEnd(url || MANAGED_URL)}/manga/${mangaId}`;
export const extensionsUrl = (url = storedUrl()): string => `${trimEnd(url || MANAGED_URL)}/browse?tab=extensions`;

// A series' page on its source.
export function sourceSeriesUrl(baseUrl: string, seriesUrl: string): string {
  const base = (baseUrl ?? "").trim();
  const rel = (seriesUrl ?? "").trim();
  if (absolute(rel)) return rel;
  if (!base) return "";
  if (!rel) return base;
  return `${trimEnd(base)}${rel.startsWith("/") ? "" : "/"}${rel}`;
}

export const preferredSources = jsonSetting<string[]>("varnel.downloads.preferredSources", () => [], (v) =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string").slice(0, 3) : undefined,
);

export const DEFAULT_SOURCE = "Weeb Central";
const isDefault = (s: SourceInfo): boolean => /weeb\s*central/i.test(`${s.name ?? ""} ${s.display_name ?? ""}`.replace(/\s+/g, ""));
export const sourceName = (s: SourceInfo): string => (s.name || s.display_name || "").trim() || String(s.id);

// The preferred sources first (in their order), then the default source,
// then the rest as listed.
export function orderSources(list: readonly SourceInfo[], preferred: readonly string[] = preferredSources.get()): SourceInfo[] {
  // only the first default source moves up
  const fallback = list.find(isDefault);
  const rank = (s: SourceInfo): number => {
    const i = preferred.indexOf(String(s.id));
    if (i >= 0) return i;
    return s === fallback ? preferred.length : preferred.length + 1;
  };
  return list.map((s, i) => ({ s, i, r: rank(s) })).sort((a, b) => a.r - b.r || a.i - b.i).map((x) => x.s);
}

const langRank = (lang: string): number => {
  const l = (lang || "").toLowerCase();
  if (l === "en") return 0;
  if (!l || l === "all" || l === "multi") return 1;
  return 2;
};

// One source per name, keeping the list's order: the English one, else one
// for all or several languages, else the first.
export function groupByName(list: readonly SourceInfo[]): { label: string; source: SourceInfo }[] {
  const groups = new Map<string, SourceInfo>();
  for (const s of list) {
    const key = sourceName(s);
    const had = groups.get(key);
    if (!had || langRank(s.lang) < langRank(had.lang)) groups.set(key, s);
  }
  return [...groups].map(([label, source]) => ({ label, source }));
}

// The panel's list: one row per name with its languages, sorted by name.
export interface SourceGroup {
  name: string;
  icon: string;
  langs: string[];
}

export function sourceGroups(list: readonly SourceInfo[], locale?: string): SourceGroup[] {
  const groups = new Map<string, SourceGroup>();
  for (const s of list) {
    const name = sourceName(s);
    const g = groups.get(name) ?? { name, icon: "", langs: [] };
    if (!g.icon && s.icon_url) g.icon = s.icon_url;
    if (s.lang && !g.langs.includes(s.lang)) g.langs.push(s.lang);
    groups.set(name, g);
  }
  return [...groups.values()].sort((a, b) => a.name.localeCompare(b.name, locale));
}

export interface LinkSource {
  id: string;
  label: string;
  icon: string;
}

// Each icon address is fetched once a run; an empty answer is asked again.
const icons = new Map<string, string>();

// The phone's link sources; null when the server does not answer a ping
// made without waking it.
export async function linkSources(): Promise<LinkSource[] | null> {
  const p = await ping(undefined, false);
  if (!p.connected) return null;
  const groups = groupByName(orderSources(await listSources()));
  const out: LinkSource[] = [];
  for (const { label, source } of groups) {
    let icon = "";
    if (source.icon_url) {
      icon = icons.get(source.icon_url) ?? (await iconData(source.icon_url));
      if (icon) icons.set(source.icon_url, icon);
    }
    out.push({ id: String(source.id), label: label || source.display_name || source.name || "Source", icon });
  }
  return out;
}

export const sourceServer = {
  linkSources,
  sources: (): Promise<SourceInfo[]> => listSources(),
};
