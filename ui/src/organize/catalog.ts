// The series catalog as Organize, the flows and the phone bridge read it:
// its records matched by normalized title, with their volume plans.
import { catalogState, findByTitle, idOf, type CatalogSeries } from "../catalog";
import type { PlanVolume } from "./logic";

export interface CatalogEntry {
  id: string;
  title: string;
  volumePlan?: PlanVolume[];
}

function entry(s: CatalogSeries): CatalogEntry {
  return { ...s, id: idOf(s), title: s.title ?? "" } as CatalogEntry;
}

const entriesOf = new WeakMap<readonly CatalogSeries[], CatalogEntry[]>();

export function catalogEntries(): CatalogEntry[] {
  const list = catalogState().catalog();
  let entries = entriesOf.get(list);
  if (!entries) entriesOf.set(list, (entries = list.filter((s) => typeof s.title === "string").map(entry)));
  return entries;
}

export function catalogEntryFor(title: string): CatalogEntry | null {
  const found = findByTitle(title, catalogState().catalog());
  return found ? entry(found) : null;
}
