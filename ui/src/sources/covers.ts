// MangaDex volume covers for the views that show or offer them: pairs of
// volume number and cover image URL, in no particular order.
import { hasBackend, invoke } from "../platform";

export type VolumeCover = [number, string];

// Empty outside the program and without a title or volumes. The command
// fails only when MangaDex could not be reached; that failure is thrown,
// so a view can say so rather than "no cover found".
export async function lookUpVolumeCovers(seriesName: string, volCount: number, vols: number[]): Promise<VolumeCover[]> {
  const wanted = vols.filter((v) => Number.isInteger(v));
  if (!hasBackend() || !seriesName.trim() || !wanted.length) return [];
  return await invoke("resolve_volume_covers", {
    seriesName,
    volCount: Number.isInteger(volCount) ? volCount : 0,
    vols: wanted,
  });
}

// The same, empty on any failure.
export async function resolveVolumeCovers(seriesName: string, volCount: number, vols: number[]): Promise<VolumeCover[]> {
  try {
    return await lookUpVolumeCovers(seriesName, volCount, vols);
  } catch {
    return [];
  }
}
