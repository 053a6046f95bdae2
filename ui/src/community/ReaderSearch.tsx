// The reader search: a field with a list of public profiles by username.
import { useCallback, useEffect, useRef, useState } from "react";
import { useOutsidePress } from "../components/outsidePress";
import { Picture } from "./ProfileView";
import { searchReaders, type SearchResult } from "./socialApi";

export const SEARCH_DELAY_MS = 250;

export function ReaderSearch({ onOpen, enabled = true, autoFocus = false, onEscape }: { onOpen(username: string): void; enabled?: boolean; autoFocus?: boolean; onEscape?(): void }) {
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [results, setResults] = useState<SearchResult[]>([]);
  const [answered, setAnswered] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [hi, setHi] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef("");
  const query = text.trim();
  const long = query.length >= 2;

  useEffect(() => {
    if (!enabled) {
      setText("");
      setOpen(false);
    } else if (autoFocus) input.current?.focus();
  }, [enabled, autoFocus]);

  useEffect(() => {
    latest.current = query;
    if (query.length < 2) {
      setResults([]);
      setAnswered(null);
      setFailed(false);
      return;
    }
    const t = setTimeout(() => {
      searchReaders(query).then(
        (r) => {
          if (latest.current !== query) return;
          setResults(r);
          setFailed(false);
          setAnswered(query);
          setHi(0);
        },
        () => {
          if (latest.current !== query) return;
          setResults([]);
          setFailed(true);
          setAnswered(query);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(t);
  }, [query]);

  useOutsidePress(box, open, useCallback(() => setOpen(false), []));

  const pick = (name: string) => {
    setOpen(false);
    setText("");
    onOpen(name);
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setOpen(true);
      setHi((h) => Math.min(h + 1, Math.max(0, results.length - 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setHi((h) => Math.max(0, h - 1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (results.length) pick(results[Math.min(hi, results.length - 1)].username);
      else if (long) pick(query);
    } else if (e.key === "Escape") {
      if (open && long) {
        e.preventDefault();
        e.stopPropagation();
        setOpen(false);
      } else onEscape?.();
    }
  };
  const shown = open && long;
  return (
    <div ref={box} className="soc-search house-controls">
      <input
        ref={input}
        type="search"
        placeholder="Find a reader by username"
        aria-label="Find a reader by username"
        aria-expanded={shown}
        aria-controls="soc-search-list"
        role="combobox"
        disabled={!enabled}
        value={text}
        onFocus={() => setOpen(true)}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
        }}
        onKeyDown={onKey}
      />
      {shown && (
        <div id="soc-search-list" className="soc-search-list" role="listbox" aria-label="Readers">
          {results.map((r, i) => (
            <div key={r.username} role="option" aria-selected={i === hi} className={i === hi ? "on" : ""} onPointerDown={(e) => e.preventDefault()} onClick={() => pick(r.username)}>
              <Picture url={r.image_url} username={r.username} size={28} />
              <span>{r.username}</span>
            </div>
          ))}
          {!results.length && answered !== query && <div className="soc-search-note">Searching…</div>}
          {!results.length && answered === query && <div className="soc-search-note">{failed ? `Press Enter to open ${query}'s profile.` : "No public profile with that name."}</div>}
        </div>
      )}
    </div>
  );
}
