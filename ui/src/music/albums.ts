// Albums of the library and the library search.
import type { MusicTrack } from "../model/music";

export interface Album {
  key: string;
  name: string;
  artist: string;
  art: string;
  tracks: MusicTrack[];
}

export function albumsOf(tracks: MusicTrack[]): Album[] {
  const groups = new Map<string, Album>();
  for (const t of tracks) {
    const who = t.album_artist || t.artist;
    const key = `${who}\u0000${t.album}`;
    let g = groups.get(key);
    if (!g) {
      g = { key, name: t.album || "Unknown album", artist: who || "Unknown artist", art: "", tracks: [] };
      groups.set(key, g);
    }
    g.tracks.push(t);
    if (!g.art && t.art) g.art = t.art;
  }
  return [...groups.values()];
}

export function searchTracks(tracks: MusicTrack[], query: string): MusicTrack[] {
  const q = query.trim().toLowerCase();
  if (!q) return tracks;
  return tracks.filter((t) => [t.title, t.artist, t.album].some((x) => (x ?? "").toLowerCase().includes(q)));
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
