// Newly earned badges, one at a time, with a burst and the chime.
import { useEffect, useRef, useState } from "react";
import { badgeColours, burstPieces, type Badge } from "./badges";
import { isMuted, playChime, setMuted } from "./chime";
import { Medal } from "./ProfileView";
import "./profile.css";

export function Celebration({ badges, onSeeBadges, onDone }: { badges: Badge[]; onSeeBadges(): void; onDone(): void }) {
  const [i, setI] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const [muted, setMute] = useState(isMuted());
  const [inside, setInside] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const b = badges[i];

  useEffect(() => setI(0), [badges]);
  useEffect(() => {
    if (b) playChime(!!b.gold);
  }, [b]);

  const leave = (then: () => void) => {
    setLeaving(true);
    setTimeout(() => {
      setLeaving(false);
      then();
    }, 220);
  };
  const next = () => leave(() => (i + 1 < badges.length ? setI(i + 1) : onDone()));
  const close = () => leave(onDone);

  useEffect(() => {
    if (!b || inside) return;
    const t = setTimeout(next, 8000);
    return () => clearTimeout(t);
  });

  if (!b) return null;
  const c = badgeColours(b);
  return (
    <div className="pf-celebrate-back">
      <div
        ref={box}
        className={`pf-celebrate${leaving ? " leaving" : ""}`}
        role="dialog"
        aria-label="New badge"
        onPointerEnter={() => setInside(true)}
        onPointerLeave={() => setInside(false)}
        onFocus={() => setInside(true)}
        onBlur={(e) => !box.current?.contains(e.relatedTarget as Node) && setInside(false)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            close();
          }
        }}
      >
        <div className="pf-stage" key={b.id}>
          <span className="pf-ring" style={{ borderColor: c.ring }} />
          <span className="pf-ring two" style={{ borderColor: c.ring }} />
          {burstPieces(b).map((p, t) => (
            <span
              key={t}
              className={`pf-piece ${p.shape}`}
              style={{ background: p.colour, animationDelay: `${p.delay}s`, "--x": `${p.x}px`, "--y": `${p.y}px`, "--r": `${p.turn}deg` } as React.CSSProperties}
            />
          ))}
          <Medal badge={b} size={76} />
        </div>
        <div className="pf-new">
          New badge{badges.length > 1 ? ` · ${i + 1} of ${badges.length}` : ""}
        </div>
        <h3 style={{ color: c.text }}>{b.name}</h3>
        <p>{b.how}</p>
        <span className="sr-only" role="status">
          New badge: {b.name}. {b.how}
        </span>
        <div className="pf-celebrate-buttons">
          <button
            type="button"
            aria-label={muted ? "Turn on badge sounds" : "Mute badge sounds"}
            title={muted ? "Turn on badge sounds" : "Mute badge sounds"}
            onClick={() => {
              setMuted(!muted);
              setMute(!muted);
            }}
          >
            <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
              <path d="M11 5L6 9H3v6h3l5 4z" />
              {muted ? <path d="M22 9l-6 6M16 9l6 6" /> : <path d="M15.5 8.5a5 5 0 0 1 0 7M18.5 5.5a9 9 0 0 1 0 13" />}
            </svg>
          </button>
          <button
            type="button"
            onClick={() => {
              onSeeBadges();
              close();
            }}
          >
            See badges
          </button>
          <button type="button" className="primary" onClick={next}>
            {i + 1 < badges.length ? "Next" : "Close"}
          </button>
        </div>
      </div>
    </div>
  );
}
