// One pill per active site beside a series' other links, with what the
// site holds for it; a click opens the series on the site.
import { useEffect } from "react";
import { progressKey } from "../model/progress";
import { trackingStore, useTracking } from "./instance";
import type { LibrarySeries, TrackingStore } from "./store";
import { TrackerMark } from "./TrackerMark";

export function progressText(progress: number, volumes: number): string {
  return [progress ? `ch. ${progress}` : "", volumes ? `vol. ${volumes}` : ""].filter(Boolean).join(" · ");
}

// The site's page of a series by id, where the client has no address of its own.
export function seriesPageOf(site: string, host: string, id: number): string {
  const path: Record<string, string> = { anilist: "manga", mal: "manga", mangabaka: "", kitsu: "manga", mangaupdates: "series", shikimori: "mangas" };
  const part = path[site] ?? "";
  const ident = site === "mangaupdates" ? id.toString(36) : String(id);
  return `https://${host}/${part ? `${part}/` : ""}${ident}`;
}

export function seriesPills(store: TrackingStore, series: LibrarySeries) {
  return store.activeSites().flatMap((c) => {
    if (!store.state.t[c.id].prefs.chip) return [];
    const { link, sent } = store.seriesTracking(c.id, series);
    if (!link || link.id == null || link.how === "off") return [];
    const item = store.listItem(c.id, link.id);
    const text = progressText(item?.progress ?? sent?.progress ?? 0, item?.volumes ?? sent?.volumes ?? 0);
    return [{ c, link, label: text ? `${c.name} · ${text}` : c.name, url: item?.url || seriesPageOf(c.id, c.site, link.id) }];
  });
}

export function SeriesPills({ series: shown }: { series: LibrarySeries }) {
  useTracking();
  const store = trackingStore();
  // The library's record carries the catalog's titles and cover.
  const series = store.library.get(progressKey(shown)) ?? shown;
  const activeKey = store
    .activeSites()
    .map((c) => c.id)
    .join(",");
  useEffect(() => {
    for (const c of store.activeSites()) if (!store.seriesTracking(c.id, series).link) void store.autoMatch(c.id, series);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- again only when the active sites or the title change
  }, [activeKey, series.title]);
  const pills = seriesPills(store, series);
  if (!pills.length) return null;
  return (
    <div className="tracking-pills">
      {pills.map(({ c, link, label, url }) => (
        <a
          key={c.id}
          className="tracking-pill"
          href={url}
          title={`Open ${link.title || series.title} on ${c.name}`}
          onClick={(e) => {
            e.preventDefault();
            store.openExternal(url);
          }}
        >
          <TrackerMark site={c.id} size={12} />
          {label} ↗
        </a>
      ))}
    </div>
  );
}
