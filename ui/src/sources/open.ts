// A matched series' page on its source, and source icons from the server.
import type { SourceInfo } from "../model/suwayomi";
import { plugin } from "../platform";
import { iconData } from "./api";
import { suwayomi } from "./calls";
import { sourceSeriesUrl } from "./links";
import type { SourceHit } from "./matching";

// Addresses already found, by series and source.
const pages = new Map<string, string>();

// The series' own address on its source, else its path joined to the source's.
export async function sourcePageUrl(seriesId: string, src: SourceInfo, hit: SourceHit): Promise<string> {
  const key = `${seriesId}:${src.id}:${hit.mangaId}`;
  const known = pages.get(key);
  if (known) return known;
  const meta = await suwayomi.seriesDetails(hit.mangaId, true).catch(() => null);
  const url = meta?.real_url?.trim() || sourceSeriesUrl(src.base_url, hit.url);
  if (url) pages.set(key, url);
  return url;
}

export async function openSourcePage(seriesId: string, src: SourceInfo, hit: SourceHit): Promise<void> {
  const url = await sourcePageUrl(seriesId, src, hit);
  if (!url) return;
  await plugin("opener", "open_url", { url }).catch(() => window.open(url, "_blank", "noopener"));
}

const icons = new Map<string, Promise<string>>();

// Each icon is read once a run; an empty answer is asked again next time.
export function sourceIcon(path: string): Promise<string> {
  if (!path) return Promise.resolve("");
  let p = icons.get(path);
  if (!p) {
    p = iconData(path).then((d) => {
      if (!d) icons.delete(path);
      return d;
    });
    icons.set(path, p);
  }
  return p;
}
