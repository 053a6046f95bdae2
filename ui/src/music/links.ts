// YouTube links and records: ids read out of pasted text, and a video as
// a track record the player queues beside local songs.
import type { MusicTrack } from "../model/music";

export interface YouTubeLink {
  videoId?: string;
  listId?: string;
}

const ID = /^[A-Za-z0-9_-]{11}$/;
const SHORT_HOSTS = new Set(["youtu.be"]);
const MAIN_HOSTS = new Set(["youtube.com", "youtube-nocookie.com"]);
const WEB = "https://www.youtube.com";
const IMAGES = "https://i.ytimg.com";

export function parseYouTubeLink(text: string): YouTubeLink | null {
  const t = text.trim();
  if (ID.test(t)) return { videoId: t };
  let url: URL;
  try {
    url = new URL(/^https?:\/\//i.test(t) ? t : `https://${t}`);
  } catch {
    return null;
  }
  const host = url.hostname.toLowerCase().replace(/^(www\.|m\.|music\.)/, "");
  const segs = url.pathname.split("/").filter((s) => s !== "");
  let video: string | undefined;
  if (SHORT_HOSTS.has(host)) video = segs[0];
  else if (MAIN_HOSTS.has(host)) {
    if (segs[0] === "watch") video = url.searchParams.get("v") ?? undefined;
    else if (["shorts", "embed", "live", "v"].includes(segs[0] ?? "")) video = segs[1];
  } else return null;
  const out: YouTubeLink = {};
  const list = url.searchParams.get("list");
  if (list && !list.startsWith("RD")) out.listId = list;
  if (video && ID.test(video)) out.videoId = video;
  return out.videoId || out.listId ? out : null;
}

export const watchUrl = (id: string) => `${WEB}/watch?v=${encodeURIComponent(id)}`;
export const playlistUrl = (id: string) => `${WEB}/playlist?list=${encodeURIComponent(id)}`;

export function youTubeRecord(id: string, info: { title?: string; author?: string; duration?: number } = {}): MusicTrack {
  return {
    path: `yt:${id}`,
    source: "youtube",
    ytId: id,
    src: "",
    art: `${IMAGES}/vi/${id}/hqdefault.jpg`,
    title: info.title || "YouTube video",
    artist: info.author ?? "",
    album: "",
    album_artist: "",
    track: 0,
    disc: 0,
    duration: info.duration ?? 0,
    mtime: 0,
  };
}

export const isYouTubePath = (p: string) => p.startsWith("yt:");

// Why a typed music folder can't be used, or "" for a full path.
export function musicFolderProblem(path: string): string {
  const p = path.trim();
  if (!p) return "Enter the path of the folder your music is in.";
  if (!/^(\/|[A-Za-z]:[\\/]|\\\\)/.test(p)) return "Enter the folder's full path, such as /home/you/Music.";
  return "";
}
