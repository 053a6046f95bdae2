// The pure rule behind automatic downloads: what of a volume plan is new.
import type { PlanVol } from "./records";

export const finite = (ns: readonly unknown[]): number[] => ns.map(Number).filter(Number.isFinite);
export const withChapters = (v: PlanVol) => Array.isArray(v.chapters) && v.chapters.length > 0;

// A plan for a series the catalog has no volumes for: the source's chapters
// in order, `per` to a volume, as Organize packs without a catalog.
export function evenPlan(chapters: readonly unknown[], per: number): PlanVol[] {
  const xs = [...new Set(finite(chapters))].sort((a, b) => a - b);
  const plan: PlanVol[] = [];
  for (let i = 0; i < xs.length; i += per) plan.push({ n: plan.length + 1, chapters: xs.slice(i, i + per) });
  return plan;
}

// What to queue of a plan: the volumes none of whose chapters the user has or
// is past, and (unless complete-only) the other new chapters loose. Owned
// chapters (a folder, an archive, a volume, or deleted once) are never
// fetched again, and only chapters after the newest owned one count.
export function newChapterPlan(
  plan: readonly PlanVol[],
  available: readonly number[],
  ownedVolumes: readonly number[],
  ownedChapters: readonly number[],
  owned: boolean,
  onlyComplete: boolean,
): { complete: PlanVol[]; loose: PlanVol[] } {
  const have = new Set(finite(available));
  const held = new Set(finite(ownedVolumes));
  const mine = new Set(finite(ownedChapters));
  // A volume held without its chapter numbers still holds its plan chapters.
  for (const v of plan) if (held.has(v.n)) for (const c of finite(v.chapters ?? [])) mine.add(c);
  const newest = owned && mine.size ? Math.max(...mine) : -Infinity;
  const wanted = (c: number) => have.has(c) && !mine.has(c) && c > newest;
  const complete = plan.filter((v) => !held.has(v.n) && withChapters(v) && finite(v.chapters).every(wanted));
  if (onlyComplete) return { complete, loose: [] };
  const isComplete = new Set(complete.map((v) => v.n));
  const loose: PlanVol[] = plan
    .filter((v) => !held.has(v.n) && !isComplete.has(v.n))
    .map((v) => ({ n: v.n, chapters: finite(v.chapters ?? []).filter(wanted) }) as PlanVol);
  const planChapters = plan.flatMap((v) => finite(v.chapters ?? []));
  const top = planChapters.length ? Math.max(...planChapters) : -Infinity;
  const beyond = [...have].filter((c) => c > top && wanted(c)).sort((a, b) => a - b);
  loose.push({ n: plan.length ? Math.max(...plan.map((v) => v.n)) + 1 : 1, chapters: beyond });
  return { complete, loose: loose.filter((v) => v.chapters.length > 0).map((v) => ({ ...v, count: v.chapters.length })) };
}
