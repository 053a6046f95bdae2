// The series' header: cover, title, counts, progress, "Read" and the "⋯"
// menu; and the compact bar that stands in for it once it scrolls away.
import type { ReactNode, RefObject } from "react";
import type { SeriesRecord } from "../model/series";
import { useState } from "react";
import { scoreText } from "../catalog";
import { Cover } from "./SeriesCover";

// Title, subtitle, action, divider before it.
export type MenuItem = [string, string, () => void, boolean];

export function ReadButton({ read, label, onRead }: { read: number; label: string; onRead: () => void }) {
  return (
    <button type="button" className="series-read" onClick={onRead}>
      {read > 0 ? (
        <>
          Continue reading {label && <small>{label}</small>}
        </>
      ) : (
        "Read"
      )}
    </button>
  );
}

export function CompactBar({ entry, localCover, readButton, onBack }: { entry: SeriesRecord; localCover: string; readButton: ReactNode; onBack: () => void }) {
  return (
    <div className="series-compact" data-testid="series-compact">
      <button type="button" className="series-back" onClick={onBack}>
        Back to Library
      </button>
      <Cover entry={entry} local={localCover} small />
      <strong className="series-compact-title">{entry.title}</strong>
      {readButton}
    </div>
  );
}

// The description folds past this many characters.
const SHORT_ABOUT = 180;

function About({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const long = text.length > SHORT_ABOUT;
  return (
    <div className="series-about">
      <p className={long && !open ? "series-about-short" : undefined}>{text}</p>
      {long && (
        <button type="button" className="link" onClick={() => setOpen((o) => !o)}>
          {open ? "Show less" : "Show more"}
        </button>
      )}
    </div>
  );
}

export function SeriesHeader(p: {
  entry: SeriesRecord;
  // the catalog's details of a matched series, else the library's own
  about: { author: string; status: string; score: number; description: string };
  localCover: string;
  headRef: RefObject<HTMLElement | null>;
  menuRef: RefObject<HTMLDivElement | null>;
  genres: string[];
  counts: string;
  read: number;
  total: number;
  readButton: ReactNode;
  menuOpen: boolean;
  menuItems: MenuItem[];
  onToggleMenu: () => void;
  onCloseMenu: () => void;
  onBack: () => void;
}) {
  const { entry, read, total } = p;
  const progW = total > 0 ? Math.round((Math.min(read, total) / total) * 100) : 0;
  return (
    <header className="series-head" ref={p.headRef}>
      <Cover entry={entry} local={p.localCover} />
      <div className="series-info">
        <button type="button" className="series-back" onClick={p.onBack}>
          Back to Library
        </button>
        <h1>{entry.title}</h1>
        <div className="series-by">by {p.about.author || "Unknown author"}</div>
        {(p.about.score > 0 || p.about.status) && (
          <div className="series-counts">
            {[p.about.score > 0 ? `★ ${scoreText(p.about.score)}` : "", p.about.status].filter(Boolean).join(" · ")}
          </div>
        )}
        {p.genres.length > 0 && (
          <div className="series-genres">
            {p.genres.map((g) => (
              <span key={g}>{g}</span>
            ))}
          </div>
        )}
        <div className="series-counts">{p.counts}</div>
        {p.about.description && <About text={p.about.description} />}
        {read > 0 && (
          <div className="series-progress" title={`${Math.min(read, total)} of ${total} chapters read`}>
            <div className="series-progress-bar">
              <span style={{ width: `${progW}%` }} />
            </div>
            {progW}% read
          </div>
        )}
        <div className="series-actions">
          {p.readButton}
          <div className="series-more" ref={p.menuRef}>
            <button type="button" aria-haspopup="menu" aria-expanded={p.menuOpen} title="More" onClick={p.onToggleMenu}>
              ⋯
            </button>
            {p.menuOpen && (
              <div role="menu" className="series-menu">
                {p.menuItems.map(([t, sub, fn, divider]) => (
                  <div key={t}>
                    {divider && <hr />}
                    <button
                      type="button"
                      role="menuitem"
                      onClick={() => {
                        p.onCloseMenu();
                        fn();
                      }}
                    >
                      {t}
                      {sub && <small>{sub}</small>}
                    </button>
                  </div>
                ))}
              </div>
            )}
          </div>
        </div>
      </div>
    </header>
  );
}
