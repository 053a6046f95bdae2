// The player panel: the set-up view, or now playing with its controls and
// the library tabs.
import { MusicFolderButton } from "./FolderField";
import { Folder, Heart, ListEnd, ListPlus, ListStart, Minus, Pause, Pin, Play, Repeat, Repeat1, Shuffle, SkipBack, SkipForward, Volume2, VolumeX, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Slider } from "../components/controls";
import type { MusicTrack } from "../model/music";
import { albumsOf, plural, searchTracks, type Album } from "./albums";
import { registerAnchor } from "./frame";
import { CROSSFADES, folderCovers, musicPlayer, timeText } from "./player";
import { Art, TrackRow, Windowed } from "./rows";
import { useMusic } from "./useMusic";
import { YouTubeBox } from "./YouTubeBox";

type Tab = "next" | "songs" | "albums" | "playlists" | "youtube" | "folders";

function firstTab(s: ReturnType<typeof useMusic>): Tab {
  if (s.queue.length) return "next";
  if (s.tracks.length || s.scanning) return "songs";
  if (s.folders.length) return "folders";
  return "youtube";
}

export function MusicPanel({ onClose, dockToggle }: { onClose(): void; dockToggle: { label: string; onClick(): void } }) {
  const s = useMusic();
  if (!s.folders.length && !s.ytSaved.length)
    return (
      <div className="mp-panel mp-setup" role="dialog" aria-label="Music">
        <div className="mp-head">
          <h2>Your music while you read</h2>
          <HeadButtons onClose={onClose} dockToggle={dockToggle} />
        </div>
        <p>Choose the folders your music is in — Varnel plays it from there, nothing is copied — or search YouTube.</p>
        <MusicFolderButton label="Choose music folders" className="btn primary" />
        <div className="mp-or">or</div>
        <YouTubeBox />
        <p className="mp-hint">Pick one folder or several at once — you can add more later from Folders. MP3, AAC/M4A, FLAC and WAV.</p>
      </div>
    );
  return <FullPanel onClose={onClose} dockToggle={dockToggle} />;
}

function HeadButtons({ onClose, dockToggle }: { onClose(): void; dockToggle: { label: string; onClick(): void } }) {
  return (
    <span className="mp-head-buttons">
      <button type="button" className="icon-btn" aria-label={dockToggle.label} title={dockToggle.label} onClick={dockToggle.onClick}>
        <Pin size={15} />
      </button>
      <button type="button" className="icon-btn" aria-label="Close" title="Close" onClick={onClose}>
        <X size={15} />
      </button>
    </span>
  );
}

function VideoArea() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => (ref.current ? registerAnchor(ref.current, "panel") : undefined), []);
  return <div className="mp-video" ref={ref} />;
}

function FullPanel({ onClose, dockToggle }: { onClose(): void; dockToggle: { label: string; onClick(): void } }) {
  const s = useMusic();
  const p = musicPlayer();
  const cur = p.current();
  const isYt = cur?.source === "youtube";
  const [tab, setTab] = useState<Tab>(() => firstTab(s));
  const [picking, setPicking] = useState<{ items: MusicTrack[]; what: string } | null>(null);
  const pick = (items: MusicTrack[], what?: string) => setPicking({ items, what: what ?? (items.length === 1 ? items[0]!.title : plural(items.length, "song")) });
  const fav = cur ? s.favorites.includes(cur.path) : false;
  const repeatLabel = s.repeat === "off" ? "Repeat off" : s.repeat === "all" ? "Repeat all" : "Repeat this song";
  const line = cur
    ? [cur.artist, cur.album].filter(Boolean).join(" · ") || "Unknown artist"
    : `${plural(s.tracks.length, "song")} in your library`;
  return (
    <div className="mp-panel" role="dialog" aria-label="Music">
      {isYt && s.ytOn && <VideoArea />}
      <div className="mp-now">
        <Art src={cur?.art ?? ""} size={56} />
        <div className="mp-now-text">
          <div className="mp-title">{cur?.title ?? "Nothing playing"}</div>
          <div className="mp-line">{line}</div>
          {s.error && (
            <div className="mp-error" role="alert">
              {s.error}
            </div>
          )}
        </div>
        {cur && (
          <button
            type="button"
            className={`icon-btn${fav ? " pressed" : ""}`}
            aria-label={fav ? `Remove “${cur.title}” from Favorites` : `Add “${cur.title}” to Favorites`}
            onClick={() => p.toggleFavorite(cur)}
          >
            <Heart size={15} fill={fav ? "currentColor" : "none"} />
          </button>
        )}
        <HeadButtons onClose={onClose} dockToggle={dockToggle} />
      </div>
      <div className="mp-seek">
        <span>{timeText(s.time)}</span>
        <Slider
          aria-label="Position"
          min={0}
          max={s.duration || 0}
          step={0.5}
          value={Math.min(s.time, s.duration || 0)}
          disabled={!(s.duration > 0)}
          onChange={(e) => p.seekTo(Number(e.target.value))}
        />
        <span>{timeText(s.duration)}</span>
      </div>
      <div className="mp-controls">
        <button type="button" className={`icon-btn${s.shuffle ? " pressed" : ""}`} aria-label={s.shuffle ? "Shuffle on" : "Shuffle off"} title={s.shuffle ? "Shuffle on" : "Shuffle off"} onClick={() => p.toggleShuffle()}>
          <Shuffle size={16} />
        </button>
        <button type="button" className="icon-btn" aria-label="Previous" title="Previous" disabled={!cur} onClick={() => p.skipPrevious()}>
          <SkipBack size={16} />
        </button>
        <button
          type="button"
          className="icon-btn mp-play"
          aria-label={s.playing ? "Pause" : "Play"}
          title={s.playing ? "Pause" : "Play"}
          disabled={!cur && !s.tracks.length}
          onClick={() => p.togglePlay()}
        >
          {s.playing ? <Pause size={16} /> : <Play size={16} />}
        </button>
        <button type="button" className="icon-btn" aria-label="Next" title="Next" disabled={!cur} onClick={() => p.skipNext(false)}>
          <SkipForward size={16} />
        </button>
        <button type="button" className={`icon-btn${s.repeat !== "off" ? " pressed" : ""}`} aria-label={repeatLabel} title={repeatLabel} onClick={() => p.cycleRepeat()}>
          {s.repeat === "one" ? <Repeat1 size={16} /> : <Repeat size={16} />}
        </button>
      </div>
      <div className="mp-volume">
        <button type="button" className="icon-btn" aria-label={s.muted ? "Unmute" : "Mute"} title={s.muted ? "Unmute" : "Mute"} onClick={() => p.toggleMute()}>
          {s.muted ? <VolumeX size={16} /> : <Volume2 size={16} />}
        </button>
        <Slider aria-label="Volume" min={0} max={1} step={0.01} value={s.muted ? 0 : s.volume} onChange={(e) => p.setVolume(Number(e.target.value))} />
        <button type="button" className="btn small" title="How long one song fades into the next. Click to change." onClick={() => p.cycleCrossfade()}>
          {s.crossfade > 0 ? `Crossfade ${s.crossfade}s` : "Crossfade off"}
        </button>
      </div>
      <div className="mp-opacity">
        <button type="button" className="btn small" disabled={s.opacity >= 1} onClick={() => p.setOpacity(1)}>
          Make the player solid
        </button>
        <Slider aria-label="Player opacity" min={0.3} max={1} step={0.05} value={s.opacity} onChange={(e) => p.setOpacity(Number(e.target.value))} />
        <span>{Math.round(s.opacity * 100)}%</span>
      </div>
      <div className="mp-tabs" role="tablist">
        {(
          [
            ["next", "Up next"],
            ["songs", "Songs"],
            ["albums", "Albums"],
            ["playlists", "Playlists"],
            ["youtube", "YouTube"],
          ] as const
        ).map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "on" : ""} onClick={() => { setTab(id); setPicking(null); }}>
            {label}
          </button>
        ))}
        <button type="button" role="tab" aria-selected={tab === "folders"} aria-label="Your music folders" title="Your music folders" className={tab === "folders" ? "on" : ""} onClick={() => { setTab("folders"); setPicking(null); }}>
          <Folder size={15} />
        </button>
      </div>
      <div className="mp-body">
        {picking ? (
          <Picker items={picking.items} what={picking.what} onDone={() => setPicking(null)} />
        ) : tab === "next" ? (
          <UpNext onPick={pick} />
        ) : tab === "songs" ? (
          <Songs onPick={pick} />
        ) : tab === "albums" ? (
          <Albums onPick={pick} />
        ) : tab === "playlists" ? (
          <Playlists onPick={pick} />
        ) : tab === "youtube" ? (
          <YouTubeTab onPick={pick} />
        ) : (
          <Folders />
        )}
      </div>
    </div>
  );
}

function UpNext({ onPick }: { onPick(items: MusicTrack[]): void }) {
  const s = useMusic();
  const p = musicPlayer();
  const rows = s.queue.map((path, i) => ({ rec: p.record(path), i })).filter((r): r is { rec: MusicTrack; i: number } => !!r.rec);
  if (!rows.length) return <p className="mp-empty">Nothing lined up. Pick a song or an album.</p>;
  return (
    <Windowed
      label="Up next"
      items={rows}
      row={({ rec, i }) => (
        <TrackRow
          track={rec}
          onPlay={() => p.playAt(i)}
          onPick={onPick}
          extra={
            i !== s.index && (
              <button type="button" className="icon-btn" aria-label={`Remove “${rec.title}” from Up next`} title={`Remove “${rec.title}” from Up next`} onClick={() => p.removeFromQueue(i)}>
                <Minus size={15} />
              </button>
            )
          }
        />
      )}
    />
  );
}

function Songs({ onPick }: { onPick(items: MusicTrack[]): void }) {
  const s = useMusic();
  const p = musicPlayer();
  const [q, setQ] = useState("");
  const list = useMemo(() => searchTracks(s.tracks, q), [s.tracks, q]);
  return (
    <>
      <input className="mp-search" type="search" placeholder="Search songs, artists and albums" aria-label="Search songs, artists and albums" value={q} onChange={(e) => setQ(e.target.value)} />
      {list.length === 0 ? (
        <p className="mp-empty">{s.scanning ? "Scanning your music…" : q.trim() ? "No songs match." : "No songs found in your folders. Check them in Folders."}</p>
      ) : (
        <Windowed label="Songs" items={list} row={(t, i) => <TrackRow track={t} onPlay={() => p.setQueue(list, i)} onPick={onPick} />} />
      )}
    </>
  );
}

function GroupActions({ name, tracks, onPick, playLabel }: { name: string; tracks: MusicTrack[]; onPick(items: MusicTrack[], what?: string): void; playLabel: string }) {
  const p = musicPlayer();
  return (
    <span className="mp-row-actions">
      <button type="button" className="icon-btn" aria-label={`Add “${name}” to a playlist`} title={`Add “${name}” to a playlist`} onClick={() => onPick(tracks, name)}>
        <ListPlus size={15} />
      </button>
      <button type="button" className="icon-btn" aria-label={`Play “${name}” next`} title={`Play “${name}” next`} onClick={() => p.insertNext(tracks)}>
        <ListStart size={15} />
      </button>
      <button type="button" className="icon-btn" aria-label={`Add “${name}” to the queue`} title={`Add “${name}” to the queue`} onClick={() => p.append(tracks)}>
        <ListEnd size={15} />
      </button>
      <button type="button" className="icon-btn" aria-label={playLabel} title={playLabel} onClick={() => p.setQueue(tracks)}>
        <Play size={15} />
      </button>
    </span>
  );
}

function Albums({ onPick }: { onPick(items: MusicTrack[], what?: string): void }) {
  const s = useMusic();
  const p = musicPlayer();
  const [q, setQ] = useState("");
  const [open, setOpen] = useState<string | null>(null);
  const albums = useMemo(() => albumsOf(searchTracks(s.tracks, q)), [s.tracks, q]);
  const a = open ? albums.find((x) => x.key === open) : undefined;
  if (a)
    return (
      <>
        <div className="mp-subhead">
          <button type="button" className="btn small" onClick={() => setOpen(null)}>
            All albums
          </button>
          <strong>{a.name}</strong>
          <GroupActions name={a.name} tracks={a.tracks} onPick={onPick} playLabel="Play" />
        </div>
        <Windowed label={a.name} items={a.tracks} row={(t, i) => <TrackRow track={t} onPlay={() => p.setQueue(a.tracks, i)} onPick={onPick} />} />
      </>
    );
  return (
    <>
      <input className="mp-search" type="search" placeholder="Search albums and artists" aria-label="Search albums and artists" value={q} onChange={(e) => setQ(e.target.value)} />
      {albums.length === 0 ? (
        <p className="mp-empty">{q.trim() ? "No albums match." : "No albums yet."}</p>
      ) : (
        <Windowed
          label="Albums"
          items={albums}
          row={(al: Album) => (
            <div className="mp-row">
              <button type="button" className="mp-row-main" onClick={() => setOpen(al.key)}>
                <Art src={al.art} />
                <span className="mp-row-text">
                  <span className="mp-row-title">{al.name}</span>
                  <span className="mp-row-line">
                    {al.artist} · {plural(al.tracks.length, "song")}
                  </span>
                </span>
              </button>
              <GroupActions name={al.name} tracks={al.tracks} onPick={onPick} playLabel={`Play “${al.name}”`} />
            </div>
          )}
        />
      )}
    </>
  );
}

function Playlists({ onPick }: { onPick(items: MusicTrack[], what?: string): void }) {
  const s = useMusic();
  const p = musicPlayer();
  const [open, setOpen] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [renaming, setRenaming] = useState<string | null>(null);
  const [arming, setArming] = useState(false);
  const lists = [{ id: "fav", name: "Favorites", paths: s.favorites }, ...s.playlists];
  const pl = lists.find((l) => l.id === open);
  if (pl) {
    const tracks = pl.paths.map((x) => p.record(x)).filter((t): t is MusicTrack => !!t);
    const fav = pl.id === "fav";
    return (
      <>
        <div className="mp-subhead">
          <button type="button" className="btn small" onClick={() => setOpen(null)}>
            All playlists
          </button>
          <strong>{pl.name}</strong> <span>{plural(tracks.length, "song")}</span>
          {!fav &&
            (renaming !== null ? (
              <form
                onSubmit={(e) => {
                  e.preventDefault();
                  p.renamePlaylist(pl.id, renaming);
                  setRenaming(null);
                }}
              >
                <input value={renaming} aria-label="Playlist name" onChange={(e) => setRenaming(e.target.value)} />
                <button type="submit" className="btn small">
                  Save
                </button>
              </form>
            ) : (
              <button type="button" className="btn small" onClick={() => setRenaming(pl.name)}>
                Rename “{pl.name}”
              </button>
            ))}
          {!fav &&
            (arming ? (
              <button type="button" className="btn small danger" autoFocus onBlur={() => setArming(false)} onClick={() => { p.deletePlaylist(pl.id); setOpen(null); setArming(false); }}>
                Delete
              </button>
            ) : (
              <button type="button" className="btn small" onClick={() => setArming(true)}>
                Delete “{pl.name}”
              </button>
            ))}
          <button type="button" className="btn small" disabled={!tracks.length} onClick={() => p.setQueue(tracks)}>
            Play
          </button>
        </div>
        {tracks.length === 0 ? (
          <p className="mp-empty">{fav ? "Press the heart on a song or a YouTube video to keep it here." : "Nothing here yet. Add songs and videos with the playlist button next to each one."}</p>
        ) : (
          <Windowed
            label={pl.name}
            items={tracks}
            row={(t, i) => (
              <TrackRow
                track={t}
                onPlay={() => p.setQueue(tracks, i)}
                onPick={onPick}
                extra={
                  !fav && (
                    <button type="button" className="icon-btn" aria-label={`Remove “${t.title}” from ${pl.name}`} onClick={() => p.removeFromPlaylist(pl.id, t.path)}>
                      <Minus size={15} />
                    </button>
                  )
                }
              />
            )}
          />
        )}
      </>
    );
  }
  return (
    <ul className="mp-list">
      {lists.map((l) => (
        <li key={l.id} className="mp-row">
          <button type="button" className="mp-row-main" onClick={() => setOpen(l.id)}>
            <Art src={p.record(l.paths[0])?.art ?? ""} />
            <span className="mp-row-text">
              <span className="mp-row-title">{l.name}</span>
              <span className="mp-row-line">{plural(l.paths.length, "song")}</span>
            </span>
          </button>
        </li>
      ))}
      <li>
        <form
          className="mp-new"
          onSubmit={(e) => {
            e.preventDefault();
            setOpen(p.createPlaylist(name));
            setName("");
          }}
        >
          <input placeholder="New playlist" aria-label="New playlist" value={name} onChange={(e) => setName(e.target.value)} />
          <button type="submit" className="btn small">
            Create
          </button>
        </form>
      </li>
    </ul>
  );
}

function YouTubeTab({ onPick }: { onPick(items: MusicTrack[], what?: string): void }) {
  const s = useMusic();
  const p = musicPlayer();
  return (
    <>
      <YouTubeBox onPick={onPick} />
      {s.ytSaved.length === 0 ? (
        <p className="mp-empty">Search YouTube or paste a link to a video or playlist: it plays here, in the same queue as your music.</p>
      ) : (
        <ul className="mp-list" aria-label="Saved from YouTube">
          {s.ytSaved.map((e) => {
            if (e.kind === "video") {
              const rec = s.yt[e.path];
              if (!rec) return null;
              return (
                <li key={e.key}>
                  <TrackRow
                    track={rec}
                    onPlay={() => p.playEntry(e)}
                    onPick={onPick}
                    extra={
                      <button type="button" className="icon-btn" aria-label={`Remove “${rec.title}” from YouTube`} onClick={() => p.forgetYouTubeEntry(e.key)}>
                        <X size={15} />
                      </button>
                    }
                  />
                </li>
              );
            }
            const tracks = p.entryPaths(e).map((x) => s.yt[x]!);
            return (
              <li key={e.key} className="mp-row">
                <button type="button" className="mp-row-main" onClick={() => p.playEntry(e)}>
                  <Art src={e.art} />
                  <span className="mp-row-text">
                    <span className="mp-row-title">{e.title}</span>
                    <span className="mp-row-line">{["Playlist", e.author, plural(tracks.length, "video")].filter(Boolean).join(" · ")}</span>
                  </span>
                </button>
                <span className="mp-row-actions">
                  <button type="button" className="icon-btn" aria-label={`Add “${e.title}” to a playlist`} onClick={() => onPick(tracks, e.title)}>
                    <ListPlus size={15} />
                  </button>
                  <button type="button" className="icon-btn" aria-label={`Play “${e.title}” next`} onClick={() => p.insertNext(tracks)}>
                    <ListStart size={15} />
                  </button>
                  <button type="button" className="icon-btn" aria-label={`Add “${e.title}” to the queue`} onClick={() => p.append(tracks)}>
                    <ListEnd size={15} />
                  </button>
                  <button type="button" className="icon-btn" aria-label={`Remove “${e.title}” from YouTube`} onClick={() => p.forgetYouTubeEntry(e.key)}>
                    <X size={15} />
                  </button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <p className="mp-hint">Plays in YouTube's own player, so the video shows while it plays — ads included.</p>
    </>
  );
}

function Folders() {
  const s = useMusic();
  const p = musicPlayer();
  return (
    <>
      <ul className="mp-list" aria-label="Your music folders">
        {s.folders.map((f) => {
          const name = f.split(/[\\/]/).filter(Boolean).pop() ?? f;
          const covered = s.tracks.filter((t) => folderCovers(f, t.path));
          return (
            <li key={f} className="mp-row">
              <button type="button" className="mp-row-main" onClick={() => covered.length && p.setQueue(covered)}>
                <span className="mp-row-text">
                  <span className="mp-row-title">{name}</span>
                  <span className="mp-row-line">
                    {f} · {s.scanning && !covered.length ? "…" : plural(covered.length, "song")}
                  </span>
                </span>
              </button>
              <button type="button" className="icon-btn" aria-label={`Stop playing music from ${name}`} title={`Stop playing music from ${name}`} onClick={() => void p.removeFolder(f)}>
                <X size={15} />
              </button>
            </li>
          );
        })}
      </ul>
      <div className="mp-folder-actions">
        <MusicFolderButton label="Add folders" className="btn small" />
        <button type="button" className="btn small" disabled={s.scanning} onClick={() => void p.rescan()}>
          {s.scanning ? "Scanning your music…" : "Rescan your folders"}
        </button>
      </div>
      <p className="mp-hint">You can pick several folders at once. Removing one never deletes your files.</p>
    </>
  );
}

function Picker({ items, what, onDone }: { items: MusicTrack[]; what: string; onDone(): void }) {
  const s = useMusic();
  const p = musicPlayer();
  const [name, setName] = useState("");
  const [added, setAdded] = useState<string | null>(null);
  useEffect(() => {
    if (!added) return;
    const t = setTimeout(onDone, 2500);
    return () => clearTimeout(t);
  }, [added, onDone]);
  if (added) return <p className="mp-note" role="status">Added to “{added}”.</p>;
  return (
    <div className="mp-picker">
      <button type="button" className="btn small" onClick={onDone}>
        Cancel
      </button>
      <h3>Add to a playlist</h3>
      <div className="mp-line">{what}</div>
      <ul className="mp-list">
        {s.playlists.map((pl) => {
          const full = items.every((t) => pl.paths.includes(t.path));
          return (
            <li key={pl.id}>
              <button
                type="button"
                className="mp-row-main"
                disabled={full}
                onClick={() => {
                  p.addToPlaylist(pl.id, items);
                  setAdded(pl.name);
                }}
              >
                <Art src={p.record(pl.paths[0])?.art ?? ""} />
                <span className="mp-row-text">
                  <span className="mp-row-title">{pl.name}</span>
                  <span className="mp-row-line">{full ? "Already in it" : plural(pl.paths.length, "song")}</span>
                </span>
              </button>
            </li>
          );
        })}
      </ul>
      <form
        className="mp-new"
        onSubmit={(e) => {
          e.preventDefault();
          p.createPlaylist(name, items);
          setAdded(name.trim() || "New playlist");
        }}
      >
        <input placeholder="New playlist" aria-label="New playlist name" value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" className="btn small">
          Create
        </button>
      </form>
    </div>
  );
}

export { CROSSFADES };
