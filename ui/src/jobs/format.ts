import type { JobKind } from "./queue";

export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (total < 60) return `${s}s`;
  if (total < 3600) return `${m}m ${s}s`;
  return `${h}h ${m}m`;
}

export const KIND_NAMES: Record<JobKind, string> = {
  organize: "Organize",
  optimize: "Optimize",
  dedup: "Duplicates",
  dedup_delete: "Duplicates",
  page_edit: "Pages",
};
