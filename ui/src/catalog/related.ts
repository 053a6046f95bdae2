// Series related to one (same base title or author) and similar ones (shared
// genres, weighted by how rare each genre is in the catalog).
import { baseTitle, normalizeTitle } from "./titles";
import { idOf, type CatalogSeries } from "./types";

function genresOf(s: CatalogSeries): string[] {
  const list = Array.isArray(s.genres) ? s.genres : s.genre ? [s.genre] : [];
  return [...new Set(list.filter((g) => typeof g === "string").map((g) => g.toLowerCase()))];
}

const weightsByList = new WeakMap<readonly CatalogSeries[], Map<string, number>>();
function genreWeights(catalog: readonly CatalogSeries[]): Map<string, number> {
  let w = weightsByList.get(catalog);
  if (w) return w;
  const counts = new Map<string, number>();
  for (const s of catalog) for (const g of genresOf(s)) counts.set(g, (counts.get(g) ?? 0) + 1);
  const n = Math.max(1, catalog.length);
  w = new Map([...counts].map(([g, c]) => [g, Math.log(n / (c + 1)) + 1]));
  weightsByList.set(catalog, w);
  return w;
}

export function relatedSeries(
  catalog: readonly CatalogSeries[],
  series: CatalogSeries,
  limit = 12,
): { related: CatalogSeries[]; similar: CatalogSeries[] } {
  const id = idOf(series);
  const key = normalizeTitle(series.title ?? "");
  const same = (s: CatalogSeries) => (id ? idOf(s) === id : !!key && normalizeTitle(s.title ?? "") === key);
  const base = baseTitle(series.title ?? "");
  const author = normalizeTitle(series.author ?? "");
  const scored: { s: CatalogSeries; score: number; at: number }[] = [];
  catalog.forEach((s, at) => {
    if (same(s)) return;
    const score =
      base.length >= 3 && baseTitle(s.title ?? "") === base ? 2 : author && normalizeTitle(s.author ?? "") === author ? 1 : 0;
    if (score > 0) scored.push({ s, score, at });
  });
  scored.sort((a, b) => b.score - a.score || a.at - b.at);
  const related = scored.slice(0, limit).map((r) => r.s);
  const relatedSet = new Set(scored.map((r) => r.s));

  const weights = genreWeights(catalog);
  const mine = new Set(genresOf(series));
  const unseen = Math.log(Math.max(1, catalog.length)) + 1;
  const weight = (g: string) => weights.get(g) ?? unseen;
  const candidates: { s: CatalogSeries; score: number }[] = [];
  for (const s of catalog) {
    if (same(s) || relatedSet.has(s)) continue;
    const theirs = genresOf(s);
    let shared = 0;
    let all = 0;
    const union = new Set([...mine, ...theirs]);
    for (const g of union) {
      all += weight(g);
      if (mine.has(g) && theirs.includes(g)) shared += weight(g);
    }
    const score = all > 0 ? shared / all : 0;
    if (score > 0) candidates.push({ s, score });
  }
  candidates.sort((a, b) => b.score - a.score);
  const best = candidates[0]?.score ?? 0;
  const similar = candidates
    .filter((c) => best - c.score <= 0.15)
    .slice(0, limit)
    .map((c) => c.s);
  return { related, similar };
}
