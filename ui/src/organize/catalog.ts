// The series catalog's volume plans, as far as this screen needs them: the
// cached catalog list ("varnel.catalog") when the catalog has stored one,
// matched by normalized title. Empty until the catalog is built, so series
// are then organized by count.
import { readRaw } from "../model/settings";
import { normalizeTitle, type PlanVolume } from "./logic";

export interface CatalogEntry {
  id: string;
  title: string;
  volumePlan?: PlanVolume[];
}

// The cached catalog list; empty until the catalog has stored one.
export function catalogEntries(): CatalogEntry[] {
  try {
    const v = JSON.parse(readRaw("varnel.catalog") ?? "[]") as unknown;
    return Array.isArray(v) ? (v as CatalogEntry[]).filter((e) => e && typeof e.title === "string") : [];
  } catch {
    return [];
  }
}

export function catalogEntryFor(title: string): CatalogEntry | null {
  const want = normalizeTitle(title);
  if (!want) return null;
  return catalogEntries().find((e) => normalizeTitle(e.title) === want) ?? null;
}
