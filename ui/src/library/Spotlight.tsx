// The library's spotlight: series to continue, then series to discover.
import type { SeriesRecord } from "../model/series";
import { useEffect, useRef, useState } from "react";
import { reducedMotion } from "../theme";
import { cardLabels } from "./visible";


export function Spotlight(props: {
  slides: SeriesRecord[];
  resumeLabel: Map<string, string>;
  cover(e: SeriesRecord): string | undefined;
  onResume(e: SeriesRecord): void;
  onStart(e: SeriesRecord): void;
  onOpen(e: SeriesRecord): void;
}) {
  const { slides } = props;
  const [at, setAt] = useState(0);
  const [paused, setPaused] = useState(false);
  const [held, setHeld] = useState(false);
  const [onScreen, setOnScreen] = useState(true);
  // covers that failed to load: the catalog one falls back to the local thumbnail
  const [broken, setBroken] = useState<string[]>([]);
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver(([e]) => setOnScreen(e.isIntersecting));
    io.observe(el);
    return () => io.disconnect();
  }, []);
  useEffect(() => {
    if (paused || held || !onScreen || slides.length < 2 || reducedMotion()) return;
    const t = setInterval(() => setAt((i) => (i + 1) % slides.length), 8000);
    return () => clearInterval(t);
  }, [paused, held, onScreen, slides.length]);
  if (!slides.length) return null;
  const e = slides[Math.min(at, slides.length - 1)];
  const l = cardLabels(e);
  const resume = props.resumeLabel.get(e.path);
  const src = [e.coverImage as string | undefined, props.cover(e)].find((u) => u && !broken.includes(u));
  const genres = (Array.isArray(e.genres) ? (e.genres as string[]) : [e.genre]).filter((g) => g && g.toLowerCase() !== "local").slice(0, 3);
  const pct = e.chapters > 0 ? Math.round((l.readShown / e.chapters) * 100) : 0;
  return (
    <section
      ref={ref}
      className="lib-spotlight"
      aria-label="Spotlight"
      aria-roledescription="carousel"
      onMouseEnter={() => setHeld(true)}
      onMouseLeave={() => setHeld(false)}
      onFocus={() => setHeld(true)}
      onBlur={() => setHeld(false)}
    >
      <div className="lib-spot-cover" style={{ background: e.bg }}>
        {src ? <img src={src} alt="" onError={() => setBroken((b) => [...b, src])} /> : <span aria-hidden="true">{e.kanji}</span>}
      </div>
      <div className="lib-spot-text">
        <h2>{e.title}</h2>
        <div className="lib-labels">
          {[...genres, e.score ? `★ ${e.score}` : "", e.status !== "Local" ? e.status : ""].filter(Boolean).join(" · ")}
        </div>
        <div className="lib-labels">
          {[`${pct}% read`, resume, l.vols, l.chapters].filter(Boolean).join(" · ")}
        </div>
        {typeof e.description === "string" && <p className="lib-spot-desc">{e.description}</p>}
        <div className="lib-spot-buttons">
          {resume && (
            <button type="button" className="btn primary" onClick={() => props.onResume(e)}>
              Resume
            </button>
          )}
          {!resume && e.read === 0 && e.chapters > 0 && (
            <button type="button" className="btn primary" onClick={() => props.onStart(e)}>
              Start reading
            </button>
          )}
          <button type="button" className="btn" onClick={() => props.onOpen(e)}>
            Open series
          </button>
        </div>
      </div>
      {slides.length > 1 && (
        <div className="lib-spot-nav">
          {slides.map((s, i) => (
            <button key={s.path} type="button" aria-label={`Slide ${i + 1} of ${slides.length}`} aria-current={i === at} className={i === at ? "current" : ""} onClick={() => setAt(i)} />
          ))}
          <button type="button" className="lib-spot-play" onClick={() => setPaused((p) => !p)}>
            {paused ? "Play spotlight" : "Pause spotlight"}
          </button>
        </div>
      )}
    </section>
  );
}
