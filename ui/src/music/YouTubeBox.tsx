// The YouTube box: search YouTube or paste a video or playlist link.
import { useState } from "react";
import { errorText } from "../platform";
import type { MusicTrack } from "../model/music";
import { parseYouTubeLink } from "./links";
import { musicPlayer } from "./player";
import { plural } from "./albums";
import { TrackRow } from "./rows";

export function YouTubeBox({ onPick }: { onPick?: (items: MusicTrack[]) => void }) {
  const p = musicPlayer();
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ text: string; error?: boolean; playNow?: () => void } | null>(null);
  const [hits, setHits] = useState<MusicTrack[] | null>(null);
  const trimmed = text.trim();
  const isLink = trimmed === "" || parseYouTubeLink(trimmed) !== null;

  const submit = async (value: string) => {
    const t = value.trim();
    if (!t || busy) return;
    const link = parseYouTubeLink(t);
    setBusy(true);
    setNote(link?.listId ? { text: "Reading the playlist…" } : null);
    try {
      if (link) {
        const entry = await p.addYouTubeLink(t);
        const what =
          entry.kind === "playlist" ? `“${entry.title}” (${plural(p.entryPaths(entry).length, "video")})` : "The video";
        if (p.snapshot().playing) {
          p.append(p.entryPaths(entry));
          const playNow = () => {
            p.playEntry(entry);
            setNote(null);
          };
          setNote({ text: `${what} is at the end of the queue.`, playNow });
        } else {
          p.playEntry(entry);
          setNote({ text: entry.kind === "playlist" ? `Playing ${what}.` : "Playing." });
        }
        setText("");
        setHits(null);
      } else {
        const found = await p.searchYouTube(t);
        setHits(found);
        setNote(found.length ? null : { text: `Nothing on YouTube for “${t}”.` });
      }
    } catch (e) {
      setNote({ text: errorText(e), error: true });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="mp-ytbox">
      <form
        className="mp-ytform"
        onSubmit={(e) => {
          e.preventDefault();
          void submit(text);
        }}
      >
        <input
          type="text"
          value={text}
          placeholder="Search YouTube or paste a link"
          aria-label="Search YouTube or paste a link"
          onChange={(e) => {
            setText(e.target.value);
            setNote(null);
            if (!e.target.value) setHits(null);
          }}
          onPaste={(e) => {
            const pasted = e.clipboardData.getData("text");
            if (parseYouTubeLink(pasted)) {
              e.preventDefault();
              setText(pasted);
              void submit(pasted);
            }
          }}
          onKeyDown={(e) => {
            if (e.key === "Escape" && hits) {
              e.stopPropagation();
              setText("");
              setHits(null);
            }
          }}
        />
        <button type="submit" className="btn" disabled={busy}>
          {busy ? "…" : isLink ? "Add" : "Search"}
        </button>
      </form>
      {note && (
        <div className={`mp-note${note.error ? " error" : ""}`} role={note.error ? "alert" : "status"}>
          {note.text}
          {note.playNow && (
            <button type="button" className="btn small" onClick={note.playNow}>
              Play now
            </button>
          )}
        </div>
      )}
      {hits && hits.length > 0 && (
        <ul className="mp-list" aria-label="YouTube results">
          {hits.map((h) => (
            <TrackRow key={h.path} track={h} onPlay={() => p.playSearchResult(h)} onPick={onPick} saveFirst />
          ))}
        </ul>
      )}
    </div>
  );
}
