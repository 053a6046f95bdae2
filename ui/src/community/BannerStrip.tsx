// The strip above the views: one slide at a time (the update ready, the news
// banners), moving on every 7 seconds unless hovered or focused. Dismissing
// a news slide hides every news banner in the strip; other slides sleep for
// a day in this session.
import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Megaphone, Download } from "lucide-react";
import { reducedMotion } from "../theme";
import { createStore, useStore } from "../model/store";
import { openExternal } from "../platform";
import { installPendingUpdate, pendingUpdateStore } from "../updates";
import { useNewsFeed } from "./hooks";
import { hideNewsBanner, type NewsItem } from "./news";

export const SLIDE_MS = 7000;
const DAY_MS = 86_400_000;
const TINT: Record<NewsItem["tone"], string> = { info: "#4f8cff26", promo: "#e6892c40", warning: "#e0a24a38" };

interface Slide {
  id: string;
  tint?: string;
  urgent?: boolean;
  news?: boolean;
  content: ReactNode;
}

const snoozeKey = (id: string) => `varnel.banner.${id}.snooze`;
function snoozed(id: string, now: number): boolean {
  try {
    const until = Number(sessionStorage.getItem(snoozeKey(id)));
    return Number.isFinite(until) && until > now;
  } catch {
    return false;
  }
}
function snooze(id: string, now: number) {
  try {
    sessionStorage.setItem(snoozeKey(id), String(now + DAY_MS));
  } catch {
    // not kept
  }
}

// The element the main view's banner pill renders into while one is registered.
const slot = createStore<HTMLElement | null>(null);
export function onPromoSlot(el: HTMLElement | null, shown: boolean): void {
  if (shown && el) slot.set(el);
  else if (!el || slot.get() === el) slot.set(null);
}

function newsSlide(n: NewsItem): Slide {
  return {
    id: `news-${n.id}`,
    tint: TINT[n.tone],
    urgent: n.tone === "warning",
    news: true,
    content: (
      <>
        <Megaphone size={16} aria-hidden="true" />
        <span className="banner-slide-text">
          <strong>{n.title}</strong>
          {n.body && ` · ${n.body}`}
        </span>
        {n.url && (
          <button type="button" className="btn small" onClick={() => openExternal(n.url)}>
            {n.cta || "Open"}
          </button>
        )}
      </>
    ),
  };
}

export function BannerStrip({ signedIn, updateOnly = false }: { signedIn: boolean; updateOnly?: boolean }) {
  const feed = useNewsFeed(signedIn);
  const pending = useStore(pendingUpdateStore);
  const target = useStore(slot);
  const [index, setIndex] = useState(0);
  const [held, setHeld] = useState({ hover: false, focus: false });
  const [, setSnoozes] = useState(0);
  const now = Date.now();

  const slides: Slide[] = [];
  if (pending && !snoozed("update", now))
    slides.push({
      id: "update",
      content: (
        <>
          <Download size={16} aria-hidden="true" />
          <span className="banner-slide-text">
            <strong>Varnel {pending.version} is ready</strong>
          </span>
          <button type="button" className="btn small primary" onClick={installPendingUpdate}>
            Update
          </button>
        </>
      ),
    });
  for (const n of feed.banners) {
    const s = newsSlide(n);
    if (!updateOnly || s.urgent) slides.push(s);
  }
  const count = slides.length;
  const at = count ? index % count : 0;

  useEffect(() => {
    if (count < 2 || held.hover || held.focus || reducedMotion()) return;
    const t = setTimeout(() => setIndex((i) => (i + 1) % count), SLIDE_MS);
    return () => clearTimeout(t);
  }, [count, at, held.hover, held.focus]);

  if (count === 0) return null;
  const slide = slides[at];
  const dismiss = () => {
    if (slide.news) {
      for (const s of slides) if (s.news) hideNewsBanner(s.id.slice("news-".length));
    } else {
      snooze(slide.id, Date.now());
      setSnoozes((n) => n + 1);
    }
  };
  const strip = (
    <div
      className="banner-strip"
      role="region"
      aria-label="Announcements"
      data-slide={slide.id}
      style={slide.tint ? { background: slide.tint } : undefined}
      onMouseEnter={() => setHeld((h) => ({ ...h, hover: true }))}
      onMouseLeave={() => setHeld((h) => ({ ...h, hover: false }))}
      onFocus={() => setHeld((h) => ({ ...h, focus: true }))}
      onBlur={(e) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setHeld((h) => ({ ...h, focus: false }))}
    >
      <div className="banner-slide">{slide.content}</div>
      {count > 1 && (
        <div className="banner-dots">
          {slides.map((s, i) => (
            <button key={s.id} type="button" className={`banner-dot${i === at ? " current" : ""}`} aria-label={`Announcement ${i + 1} of ${count}`} onClick={() => setIndex(i)} />
          ))}
        </div>
      )}
      <button type="button" className="icon-btn" aria-label="Dismiss" title="Dismiss" onClick={dismiss}>
        ×
      </button>
    </div>
  );
  return target ? createPortal(strip, target) : strip;
}
