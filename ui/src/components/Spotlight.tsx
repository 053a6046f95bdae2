// The spotlight carousel of the library and Discover: one slide at a time,
// moving on every 8 seconds unless hovered, focused, held by the caller,
// paused, off screen, under reduced motion or with a single slide. A
// horizontal swipe of 50 pixels turns a slide. Slides with an AniList cover
// draw the series' AniList banner behind them.
import { useEffect, useRef, useState, type ReactNode, type WheelEvent } from "react";
import { useStore } from "../model/store";
import { bannerCache, bannerFor, loadBanners } from "./anilistBanners";
import "./spotlight.css";

export const SLIDE_MS = 8000;
const SWIPE_PX = 50;
// a pause this long ends a wheel gesture
const GESTURE_GAP_MS = 200;

export interface SpotlightSlide {
  id: string;
  title: string;
  coverImage?: string;
  // shown when the cover is missing or fails to load
  coverFallback?: string;
  // drawn when neither picture loads
  placeholder?: ReactNode;
  genres: string[];
  score?: string;
  statusLabel?: string;
  description?: string;
  kicker?: string;
  // labels before the counts ("40% read", "Ch. 2 of 3")
  notes?: string[];
  volsLabel?: string;
  chLabel?: string;
  // the slide's buttons; without them one "Open" button calls onClick
  actions?: ReactNode;
  onClick?(): void;
}

const reduced = () => typeof document !== "undefined" && document.documentElement.classList.contains("reduce-motion");

// The covers and banners of the first slides, fetched once per run.
const preloaded = new Set<string>();
function preload(url: string | undefined) {
  if (!url || preloaded.has(url) || typeof Image === "undefined") return;
  preloaded.add(url);
  new Image().src = url;
}

// Swipe steps from wheel events: deltas add up within one gesture, and a
// gesture turns at most one slide.
export function swipeTracker(px = SWIPE_PX, gapMs = GESTURE_GAP_MS) {
  let sum = 0;
  let last = -Infinity;
  let turned = false;
  return (dx: number, dy: number, at: number): -1 | 0 | 1 => {
    if (at - last > gapMs) {
      sum = 0;
      turned = false;
    }
    last = at;
    if (turned || Math.abs(dx) <= Math.abs(dy)) return 0;
    sum += dx;
    if (Math.abs(sum) < px) return 0;
    turned = true;
    return sum > 0 ? 1 : -1;
  };
}

function SlideCover({ slide }: { slide: SpotlightSlide }) {
  const [broken, setBroken] = useState<string[]>([]);
  const src = [slide.coverImage, slide.coverFallback].find((u) => u && !broken.includes(u));
  return (
    <div className="spotlight-cover">
      {src ? <img src={src} alt="" onError={() => setBroken((b) => [...b, src])} /> : slide.placeholder}
    </div>
  );
}

export function Spotlight({ slides, held = false, label = "Spotlight", onSlot }: {
  slides: SpotlightSlide[];
  // the caller's hold (a drawer open, the view hidden)
  held?: boolean;
  label?: string;
  // registers the element the shell draws its banner pill into
  onSlot?(el: HTMLElement | null, shown: boolean): void;
}) {
  const [at, setAt] = useState(0);
  const [paused, setPaused] = useState(false);
  const [hover, setHover] = useState(false);
  const [focus, setFocus] = useState(false);
  const [onScreen, setOnScreen] = useState(true);
  const banners = useStore(bannerCache);
  const ref = useRef<HTMLElement>(null);
  const slot = useRef<HTMLDivElement>(null);
  const swipe = useRef(swipeTracker());
  const count = slides.length;
  const cur = count ? Math.min(at, count - 1) : 0;

  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver(([e]) => setOnScreen(e.isIntersecting));
    io.observe(el);
    return () => io.disconnect();
  }, [count > 0]); // eslint-disable-line react-hooks/exhaustive-deps -- the section exists only with slides
  useEffect(() => {
    if (count < 2 || paused || hover || focus || held || !onScreen) return;
    const t = setTimeout(() => {
      if (!reduced()) setAt((i) => (i + 1) % count);
    }, SLIDE_MS);
    return () => clearTimeout(t);
  }, [count, cur, paused, hover, focus, held, onScreen]);
  const covers = slides.map((x) => x.coverImage ?? "").join("\n");
  useEffect(() => {
    const list = covers ? covers.split("\n") : [];
    void loadBanners(list);
    for (const c of list.slice(0, 2)) {
      preload(c);
      preload(bannerFor(c, banners));
    }
  }, [covers, banners]);
  useEffect(() => {
    if (!onSlot || !count) return;
    const el = slot.current;
    onSlot(el, true);
    return () => onSlot(el, false);
  }, [onSlot, count > 0]); // eslint-disable-line react-hooks/exhaustive-deps -- registered while the section exists

  if (!count) return null;
  const s = slides[cur];
  const banner = bannerFor(s.coverImage, banners);
  const go = (d: number) => setAt((i) => (i + d + count) % count);
  const onWheel = (e: WheelEvent) => {
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? (ref.current?.clientWidth ?? 800) : 1;
    const step = swipe.current(e.deltaX * unit, e.deltaY * unit, e.timeStamp);
    if (step && count > 1) go(step);
  };
  const meta = [...(s.notes ?? []), s.volsLabel, s.chLabel].filter(Boolean).join(" · ");
  return (
    <section
      ref={ref}
      className="spotlight"
      aria-label={label}
      aria-roledescription="carousel"
      data-slide={s.id}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onFocus={() => setFocus(true)}
      onBlur={(e) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setFocus(false)}
      onWheel={onWheel}
    >
      {banner && <img key={banner} className="spotlight-banner" src={banner} alt="" aria-hidden="true" />}
      <SlideCover key={s.id} slide={s} />
      <div className="spotlight-text" role="group" aria-roledescription="slide" aria-label={`${cur + 1} of ${count}`}>
        {s.kicker && <div className="spotlight-kicker">{s.kicker}</div>}
        <h2>{s.title}</h2>
        <div className="spotlight-labels">{[...s.genres.slice(0, 3), s.score ? `★ ${s.score}` : "", s.statusLabel ?? ""].filter(Boolean).join(" · ")}</div>
        {meta && <div className="spotlight-labels">{meta}</div>}
        {s.description && <p className="spotlight-desc">{s.description}</p>}
        <div className="spotlight-buttons">
          {s.actions ?? (
            <button type="button" className="btn primary" onClick={s.onClick}>
              Open
            </button>
          )}
        </div>
      </div>
      {onSlot && <div ref={slot} className="spotlight-slot" />}
      {count > 1 && (
        <div className="spotlight-nav">
          {slides.map((x, i) => (
            <button key={x.id} type="button" aria-label={`Slide ${i + 1} of ${count}: ${x.title}`} aria-current={i === cur} className={i === cur ? "current" : ""} onClick={() => setAt(i)} />
          ))}
          <button type="button" className="spotlight-play" onClick={() => setPaused((p) => !p)}>
            {paused ? "Play spotlight" : "Pause spotlight"}
          </button>
        </div>
      )}
    </section>
  );
}
