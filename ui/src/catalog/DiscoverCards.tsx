// Discover's cards and the windowed results: only the lines of cards near
// the view are in the page, the rest is the height they would take.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { ImageOff } from "lucide-react";
import { useScrollView } from "../components/virtualRows";
import { mediumAnilistCover } from "./covers";
import { countsText, isAdult, newBadges, scoreText } from "./discover";
import { linesIn, resultLines, resultsSize, topOf, type Section } from "./resultsLayout";
import { volumeCovers } from "./state";
import { idOf, type CatalogSeries, type CatalogUpdates } from "./types";
import { firstVolumeCover } from "./volumeCovers";

export const onKeyOpen = (fn: () => void) => (e: KeyboardEvent) => {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    fn();
  }
};

// Covers attach when their card comes near the view, 200 ms later while the
// user keeps scrolling; one that loaded once in the run shows without fading.
const loadedOnce = new Set<string>();
let lastScroll = 0;
const SETTLE_MS = 200;
const scrolledRecently = () => performance.now() - lastScroll < SETTLE_MS;

function useAttached(eager: boolean): boolean {
  const [on, setOn] = useState(() => eager || !scrolledRecently());
  useEffect(() => {
    if (on) return;
    let t: ReturnType<typeof setTimeout>;
    const check = () => {
      if (scrolledRecently()) t = setTimeout(check, SETTLE_MS);
      else setOn(true);
    };
    t = setTimeout(check, SETTLE_MS);
    return () => clearTimeout(t);
  }, [on]);
  return on;
}

// The series' first volume cover: undefined while asked, "" when none.
function useFirstVolumeCover(series: CatalogSeries, wanted: boolean): string | undefined {
  const [url, setUrl] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (!wanted) return;
    return volumeCovers().request(series, true, (m) => setUrl(firstVolumeCover(m)));
  }, [series, wanted]);
  return wanted ? url : "";
}

export interface CoverProps {
  series: CatalogSeries;
  className?: string;
  eager?: boolean;
  // list rows: AniList's medium size
  medium?: boolean;
  // a volume cover the caller has (the drawer's own; null while it asks);
  // no lookup then
  fallback?: string | null;
}

export function Cover(p: CoverProps) {
  return <SeriesCover key={idOf(p.series)} {...p} />;
}

function SeriesCover({ series, className, eager, medium, fallback }: CoverProps) {
  const cls = className ?? "dsc-cover";
  const attached = useAttached(!!eager);
  const [broken, setBroken] = useState(false);
  const [fallbackBroken, setFallbackBroken] = useState(false);
  const own = series.coverImage ? (medium ? mediumAnilistCover(series.coverImage) : series.coverImage) : "";
  const needFallback = !own || broken;
  const looked = useFirstVolumeCover(series, attached && needFallback && fallback === undefined);
  const second = fallback === undefined ? looked : (fallback ?? undefined);
  const url = !needFallback ? own : second && !fallbackBroken ? second : "";
  if (!attached || (needFallback && second === undefined)) return <div className={`${cls} dsc-cover-wait`} />;
  if (!url) return <NoCover className={cls} text={series.coverImage ? "Cover unavailable" : "No cover"} />;
  return (
    <img
      key={url}
      className={loadedOnce.has(url) ? cls : `${cls} dsc-fade`}
      src={url}
      alt=""
      loading={eager ? "eager" : "lazy"}
      onLoad={(e) => {
        loadedOnce.add(url);
        e.currentTarget.classList.add("dsc-loaded");
      }}
      onError={() => (url === own ? setBroken(true) : setFallbackBroken(true))}
      data-adult={isAdult(series) ? "1" : undefined}
    />
  );
}

// The cover's place when there is no picture: the same box, a drawn mark and
// the words.
function NoCover({ className, text }: { className: string; text: string }) {
  return (
    <div className={`${className} dsc-nocover`} role="img" aria-label={text}>
      <ImageOff className="dsc-nocover-mark" aria-hidden="true" />
      <span aria-hidden="true">{text}</span>
    </div>
  );
}

export interface CardProps {
  series: CatalogSeries;
  owned: boolean;
  // the new badges show only while the new-chapter watch is on
  watch: boolean;
  updates: CatalogUpdates;
  now: number;
  blur: boolean;
  recent: boolean;
  eager: boolean;
  onOpen(s: CatalogSeries): void;
}

const DAY = 86_400_000;

export const GridCard = memo(function GridCard({ series: s, owned, watch, updates, now, blur, recent, eager, onOpen }: CardProps) {
  const name = [s.title ?? "", owned ? "in your library" : "", s.status === "Ongoing" ? "ongoing" : ""].filter(Boolean).join(", ");
  const badges = watch ? newBadges(s, updates, now) : [];
  return (
    <div
      className={`dsc-card${owned ? " dsc-owned" : ""}${recent ? " dsc-recent" : ""}`}
      role="button"
      tabIndex={0}
      aria-label={name}
      data-id={idOf(s)}
      onClick={() => onOpen(s)}
      onKeyDown={onKeyOpen(() => onOpen(s))}
    >
      <Cover series={s} eager={eager} />
      <div className="dsc-card-title">{s.title}</div>
      <div className="dsc-card-meta">
        {countsText(s)}
      </div>
      {Number(s.score) > 0 && (
        <span className="dsc-score" title={`Rated ${scoreText(Number(s.score))}/10 on AniList`}>
          ★ {scoreText(Number(s.score))}
        </span>
      )}
      {s.status === "Ongoing" && <span className="dsc-ongoing" aria-hidden="true" />}
      <div className="dsc-card-pills">
        {owned && <span className="dsc-pill">In library</span>}
        {badges.map((b) => (
          <span key={b} className="dsc-pill dsc-new">
            {b}
          </span>
        ))}
        {blur && isAdult(s) && <span className="dsc-pill dsc-adult">18+</span>}
      </div>
    </div>
  );
});

export const ListRow = memo(function ListRow({ series: s, owned, watch, updates, now, recent, eager, onOpen }: CardProps) {
  const badges = watch ? newBadges(s, updates, now) : [];
  const isNew = !!s.addedAt && now - Date.parse(s.addedAt) <= 14 * DAY;
  const pills = [...badges, ...(!badges.length && isNew ? ["New"] : []), ...(owned ? ["In library"] : [])];
  return (
    <div className={`dsc-row${recent ? " dsc-recent" : ""}`} role="button" tabIndex={0} aria-label={s.title} data-id={idOf(s)} onClick={() => onOpen(s)} onKeyDown={onKeyOpen(() => onOpen(s))}>
      <Cover series={s} className="dsc-row-cover" eager={eager} medium />
      <div className="dsc-row-main">
        <div className="dsc-card-title">{s.title}</div>
        <div className="dsc-card-meta">{(s.genres?.[0] ?? s.genre ?? "") + " · " + (s.author || "Unknown author")}</div>
        <div>
          {pills.map((p) => (
            <span key={p} className="dsc-pill">
              {p}
            </span>
          ))}
          {s.status && <span className="dsc-status">{s.status}</span>}
        </div>
      </div>
      <div className="dsc-card-meta">
        {countsText(s)}
      </div>
      <div className="dsc-card-meta">{Number(s.score) > 0 ? scoreText(Number(s.score)) : <span title="No rating">—</span>}</div>
    </div>
  );
});

function useWidth(ref: RefObject<HTMLElement | null>): number {
  const [w, setW] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setW(el.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setW(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return w;
}

// The top of `el` inside the scrolling box `box`.
function offsetIn(el: HTMLElement, box: HTMLElement): number {
  let top = 0;
  for (let e: HTMLElement | null = el; e && e !== box; e = e.offsetParent as HTMLElement | null) top += e.offsetTop;
  return top;
}

// Cards load within 400 pixels of the view.
const MARGIN = 400;
// Before the first measure: enough lines for a screen.
const FIRST_LINES = 6;

export interface WindowProps {
  items: readonly CatalogSeries[];
  sections: readonly Section[] | null;
  view: "grid" | "list";
  scroller: RefObject<HTMLDivElement | null>;
  // Space the sticky toolbar covers at the top of the view.
  covered: number;
  card(s: CatalogSeries, i: number): ReactNode;
  // Within one and a half views of the end.
  onNearEnd(): void;
  // Scrolled into view when it changes (the card a closed drawer showed).
  reveal: { index: number } | null;
}

export const ResultsWindow = memo(function ResultsWindow({ items, sections, view, scroller, covered, card, onNearEnd, reveal }: WindowProps) {
  const body = useRef<HTMLDivElement>(null);
  const width = useWidth(body);
  const size = useMemo(() => resultsSize(view, width || 800), [view, width]);
  const { lines, height } = useMemo(() => resultLines(items.length, sections, size), [items.length, sections, size]);
  const box = useCallback(() => scroller.current, [scroller]);
  const read = useCallback(
    (s: HTMLElement) => {
      const b = body.current;
      if (!b) return null;
      const top = s.scrollTop - offsetIn(b, s);
      const [first, last] = linesIn(lines, height, top - MARGIN, top + s.clientHeight + MARGIN);
      return { first, last, near: top + s.clientHeight * 2.5 >= height ? 1 : 0 };
    },
    [lines, height],
  );
  const [range] = useScrollView(box, read, { first: 0, last: FIRST_LINES, near: 0 });
  useEffect(() => {
    const s = scroller.current;
    if (!s) return;
    const note = () => (lastScroll = performance.now());
    s.addEventListener("scroll", note, { passive: true });
    return () => s.removeEventListener("scroll", note);
  }, [scroller]);
  useEffect(() => {
    if (range.near) onNearEnd();
  }, [range.near, height, onNearEnd]);
  useLayoutEffect(() => {
    const s = scroller.current;
    const b = body.current;
    if (!reveal || !s || !b) return;
    const at = topOf(lines, reveal.index);
    if (at < 0) return;
    const top = offsetIn(b, s) + at;
    if (top < s.scrollTop + covered || top + size.rowH > s.scrollTop + s.clientHeight) s.scrollTop = Math.max(0, top - covered - size.gap);
    // lines are laid out once the scroll position is known
  }, [reveal]); // eslint-disable-line react-hooks/exhaustive-deps -- only a new reveal scrolls

  const first = Math.min(range.first, lines.length);
  const last = Math.min(Math.max(range.last, first), lines.length);
  const cols = `repeat(${size.cols}, minmax(0, 1fr))`;
  const out: ReactNode[] = [];
  for (let k = first; k < last; k++) {
    const l = lines[k];
    if (l.head)
      out.push(
        <h3 key={`h${l.from}`} className="dsc-line dsc-group-head" style={{ top: l.top, height: l.height }}>
          {l.head.label} <span className="dsc-sub">{l.head.count}</span>
        </h3>,
      );
    else {
      const cards: ReactNode[] = [];
      for (let i = l.from; i < l.to; i++) cards.push(card(items[i], i));
      out.push(
        <div key={l.from} className={`dsc-line ${view === "list" ? "dsc-list" : "dsc-grid"}`} role="presentation" style={{ top: l.top, height: l.height, gridTemplateColumns: cols, gap: size.gap }}>
          {cards}
        </div>,
      );
    }
  }
  return (
    <div ref={body} className="dsc-window" style={{ height }} data-testid="discover-results" data-count={items.length}>
      {out}
    </div>
  );
});
