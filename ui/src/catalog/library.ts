// The library's series with what the catalog knows of them.
import type { SeriesRecord } from "../model/series";
import { thumbCoverUrl } from "./covers";
import { titleIndex } from "./titles";
import { normalizeTitle } from "./titles";
import { idOf, type CatalogSeries, type PlanVolume } from "./types";

export interface EnrichedSeries extends Omit<SeriesRecord, "volumePlan" | "coverImage"> {
  matched: boolean;
  coverImage?: string | null;
  coverColor?: string;
  titleRomaji?: string;
  volumePlan?: PlanVolume[];
  catalogVols?: number;
  catalogChaps?: number;
  catalogId?: string;
}

const text = (v: unknown): v is string => typeof v === "string" && v !== "";

export function enrichLibrary(library: readonly SeriesRecord[], catalog: readonly CatalogSeries[]): EnrichedSeries[] {
  const index = titleIndex(catalog);
  return library.map((s) => {
    const key = normalizeTitle(s.title ?? "");
    const rec = key ? index.get(key) : undefined;
    if (!rec) return { ...s, matched: false };
    const plan = Array.isArray(rec.volumePlan) ? rec.volumePlan : [];
    return {
      ...s,
      coverImage: rec.coverImage ? thumbCoverUrl(rec.coverImage) : undefined,
      coverColor: rec.coverColor || rec.tint || undefined,
      author: text(rec.author) ? rec.author : s.author,
      genre: text(rec.genre) ? rec.genre : s.genre,
      status: text(rec.status) ? rec.status : s.status,
      description: text(rec.description) ? rec.description : s.description,
      score: typeof rec.score === "number" ? rec.score : s.score,
      titleRomaji: text(rec.titleRomaji) ? rec.titleRomaji : undefined,
      genres: Array.isArray(rec.genres) ? rec.genres : s.genres,
      altTitles: Array.isArray(rec.altTitles) ? rec.altTitles : s.altTitles,
      volumePlan: plan,
      vols: s.vols || plan.length,
      catalogVols: plan.length,
      catalogChaps: rec.chaps || 0,
      catalogId: idOf(rec),
      matched: true,
    };
  });
}
