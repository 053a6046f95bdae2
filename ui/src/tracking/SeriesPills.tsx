// One pill per active site beside a series' other links, with what the
// site holds for it.
import { useEffect } from "react";
import { trackingStore, useTracking } from "./instance";
import type { LibrarySeries } from "./store";
import { TrackerMark } from "./TrackingCard";

export function progressText(progress: number, volumes: number): string {
  return [progress ? `ch. ${progress}` : "", volumes ? `vol. ${volumes}` : ""].filter(Boolean).join(" · ");
}

export function SeriesPills({ series }: { series: LibrarySeries }) {
  const snap = useTracking();
  const store = trackingStore();
  const active = store.activeSites();
  const activeKey = active.map((c) => c.id).join(",");
  useEffect(() => {
    for (const c of store.activeSites()) if (!store.seriesTracking(c.id, series).link) void store.autoMatch(c.id, series);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- again only when the active sites or the title change
  }, [activeKey, series.title]);
  const pills = active.flatMap((c) => {
    if (!snap.t[c.id].prefs.chip) return [];
    const { link, sent } = store.seriesTracking(c.id, series);
    if (!link || link.id == null || link.how === "off") return [];
    const item = store.listItem(c.id, link.id);
    const text = progressText(item?.progress ?? sent?.progress ?? 0, item?.volumes ?? sent?.volumes ?? 0);
    const url = item?.url || `https://${c.site}`;
    return [{ c, link, text, url }];
  });
  if (!pills.length) return null;
  return (
    <div className="tracking-pills">
      {pills.map(({ c, link, text, url }) => (
        <a key={c.id} className="tracking-pill" href={url} target="_blank" rel="noopener noreferrer" title={`Open ${link.title || series.title} on ${c.name}`}>
          <TrackerMark site={c.id} size={12} />
          {text ? `${c.name} · ${text}` : c.name} ↗
        </a>
      ))}
    </div>
  );
}
