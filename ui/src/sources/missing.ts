// Plan volumes a library series lacks.
import type { CatalogSeries, PlanVol } from "./records";

export function missingVolumes(cat: CatalogSeries | null, owned: number[]): PlanVol[] {
  const plan = Array.isArray(cat?.volumePlan) ? cat.volumePlan : [];
  const have = new Set(owned);
  return plan.filter((v) => Array.isArray(v.chapters) && v.chapters.length > 0 && !have.has(v.n)).sort((a, b) => a.n - b.n);
}
