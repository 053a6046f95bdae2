// Track rows and the windowed list they sit in.
import { Heart, ListEnd, ListPlus, ListStart } from "lucide-react";
import { useState, type ReactNode } from "react";
import { mapSchemeUrl } from "../platform";
import type { MusicTrack } from "../model/music";
import { musicPlayer, timeText } from "./player";
import { useMusic } from "./useMusic";

export const ROW_HEIGHT = 46;
const VIEWPORT = 300;
const SPARE = 4;

export function Art({ src, size = 36 }: { src: string; size?: number }) {
  return src ? (
    <img className="mp-art" src={mapSchemeUrl(src)} alt="" width={size} height={size} loading="lazy" />
  ) : (
    <span className="mp-art mp-art-none" style={{ width: size, height: size }} aria-hidden="true">
      ♪
    </span>
  );
}

// Only the rows in view, and four above and below, are built.
export function Windowed<T>({ items, row, label }: { items: T[]; row: (item: T, i: number) => ReactNode; label: string }) {
  const [top, setTop] = useState(0);
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - SPARE);
  const last = Math.min(items.length, Math.ceil((top + VIEWPORT) / ROW_HEIGHT) + SPARE);
  return (
    <div className="mp-window" style={{ maxHeight: VIEWPORT }} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
      <ul className="mp-list" aria-label={label} style={{ height: items.length * ROW_HEIGHT, position: "relative" }}>
        {items.slice(first, last).map((it, k) => (
          <li key={first + k} style={{ position: "absolute", top: (first + k) * ROW_HEIGHT, left: 0, right: 0, height: ROW_HEIGHT }}>
            {row(it, first + k)}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function TrackRow({
  track,
  onPlay,
  onPick,
  extra,
  saveFirst,
}: {
  track: MusicTrack;
  onPlay(): void;
  onPick?: (items: MusicTrack[]) => void;
  extra?: ReactNode;
  saveFirst?: boolean;
}) {
  const s = useMusic();
  const p = musicPlayer();
  const bad = s.unavailable[track.path];
  const fav = s.favorites.includes(track.path);
  const yt = track.source === "youtube";
  const line = bad
    ? "Can't be played here"
    : [track.artist, track.album].filter(Boolean).join(" · ") || (yt ? "YouTube" : "Unknown artist");
  const save = () => saveFirst && p.saveYouTubeEntry({ kind: "video", key: track.path, path: track.path }, [track]);
  const current = s.queue[s.index] === track.path;
  return (
    <div className={`mp-row${current ? " current" : ""}`}>
      <button type="button" className="mp-row-main" title={bad ? `${bad} Click to try again.` : `Play ${track.title}`} onClick={onPlay}>
        <Art src={track.art} />
        <span className="mp-row-text">
          <span className="mp-row-title">{track.title}</span>
          <span className="mp-row-line">
            {yt && <span className="mp-yt-mark">YouTube</span>} {line}
          </span>
        </span>
        <span className="mp-row-time">{timeText(track.duration)}</span>
      </button>
      <span className="mp-row-actions">
        <button
          type="button"
          className={`icon-btn${fav ? " pressed" : ""}`}
          aria-label={fav ? `Remove “${track.title}” from Favorites` : `Add “${track.title}” to Favorites`}
          title={fav ? `Remove “${track.title}” from Favorites` : `Add “${track.title}” to Favorites`}
          onClick={() => p.toggleFavorite(track)}
        >
          <Heart size={15} fill={fav ? "currentColor" : "none"} />
        </button>
        {onPick && (
          <button type="button" className="icon-btn" aria-label={`Add “${track.title}” to a playlist`} title={`Add “${track.title}” to a playlist`} onClick={() => onPick([track])}>
            <ListPlus size={15} />
          </button>
        )}
        <button
          type="button"
          className="icon-btn"
          aria-label={`Play “${track.title}” next`}
          title={`Play “${track.title}” next`}
          onClick={() => {
            save();
            p.insertNext([track]);
          }}
        >
          <ListStart size={15} />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label={`Add “${track.title}” to the queue`}
          title={`Add “${track.title}” to the queue`}
          onClick={() => {
            save();
            p.append([track]);
          }}
        >
          <ListEnd size={15} />
        </button>
        {extra}
      </span>
    </div>
  );
}
