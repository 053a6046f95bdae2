// The catalog's records as the index delivers them, and what this client adds.
import type { PlanVolume as WirePlanVolume } from "./wire";

export interface PlanVolume extends WirePlanVolume {
  count?: number;
  sizeBytes?: number;
}

export interface PendingVolume {
  n: number;
  at?: string;
  cover?: string;
}

export interface CatalogSeries {
  id?: string | number;
  title?: string;
  titleRomaji?: string;
  altTitles?: string[];
  author?: string;
  status?: string;
  genre?: string;
  genres?: string[];
  tags?: string[];
  isAdult?: boolean;
  description?: string;
  coverImage?: string;
  coverColor?: string;
  tint?: string;
  score?: number;
  popularity?: number;
  vols?: number;
  chaps?: number;
  addedAt?: string;
  unverified?: boolean;
  downloadSizeBytes?: number;
  pendingVolumes?: PendingVolume[];
  newChapters?: number[];
  newChaptersAt?: string;
  // Added here: the plan from the cache, the service's plan when an
  // override changed it, the number of changed chapters, and the plan's tail.
  volumePlan?: PlanVolume[];
  catalogPlan?: PlanVolume[];
  planEdited?: number;
  planTail?: number[];
  contributed?: boolean;
  contributor?: string | null;
}

export interface UpdateEntry {
  volumePlanUpdatedAt?: string;
  chaptersUpdatedAt?: string;
}

export interface CatalogUpdates {
  updates: Record<string, UpdateEntry>;
  windowDays: number;
}

export interface PlanCacheEntry {
  plan: PlanVolume[];
  at: number;
}

export function idOf(s: { id?: string | number } | null | undefined): string {
  return s && s.id !== undefined && s.id !== null ? String(s.id) : "";
}
