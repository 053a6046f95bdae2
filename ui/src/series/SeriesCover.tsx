// The series' cover (catalog, then local, then its initial) and a volume card's preview.
import type { SeriesRecord } from "../model/series";
import { useState } from "react";

export function Cover({ entry, local, small }: { entry: SeriesRecord; local: string; small?: boolean }) {
  const [broken, setBroken] = useState<string[]>([]);
  const url = [entry.coverImage ?? undefined, local].find((u) => u && !broken.includes(u));
  return (
    <div className={small ? "series-compact-cover" : "series-cover"} style={{ background: entry.bg ?? "#2b3340" }}>
      {url ? <img src={url} alt="" draggable={false} onError={() => setBroken((b) => [...b, url])} /> : <span>{entry.kanji ?? "?"}</span>}
    </div>
  );
}

export function Preview({ url, n, bg }: { url?: string; n: string; bg: string }) {
  const [broken, setBroken] = useState("");
  return (
    <span className="series-card-preview" style={{ background: bg }} data-testid="volume-preview">
      {url && broken !== url ? <img src={url} alt="" loading="lazy" draggable={false} onError={() => setBroken(url)} /> : n}
    </span>
  );
}
