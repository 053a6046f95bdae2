// A matched series' page on its source, and source icons from the server.
import type { SourceInfo } from "../model/suwayomi";
import { plugin } from "../platform";
import { iconData } from "./api";
import { sourceSeriesUrl } from "./links";
import type { SourceHit } from "./matching";

export async function openSourcePage(src: SourceInfo, hit: SourceHit): Promise<void> {
  const url = sourceSeriesUrl(src.base_url, hit.url);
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
