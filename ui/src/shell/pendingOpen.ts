// Where the reader starts for a pending open, once the series' volumes are known.
import type { VolumeCard } from "../series/cards";
import type { PendingOpen } from "./openFiles";

// A chapter wins; else the first chapter of volume `volN`, else of the first volume.
export function pendingChapter(p: Pick<PendingOpen, "volN" | "chapterIndex">, cards: Pick<VolumeCard, "n" | "startIndex">[]): number {
  if (p.chapterIndex !== null && p.chapterIndex >= 0) return p.chapterIndex;
  const vol = p.volN === null ? undefined : cards.find((c) => Number(c.n) === p.volN);
  return (vol ?? cards[0])?.startIndex ?? 0;
}
