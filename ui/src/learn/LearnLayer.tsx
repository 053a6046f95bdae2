// What Learn draws in the reader: the Learn buttons for the top bar, and
// the layer with the status line, the bubble outlines over each page image
// in view, the Learn panel, the menu and the vocabulary dialog.
import { useCallback, useEffect, useLayoutEffect, useState } from "react";
import { mapSchemeUrl } from "../platform";
import type { Bubble } from "../model/wire";
import { LearnMenu } from "./LearnMenu";
import { LearnPanel } from "./LearnPanel";
import { containRect, outlineBox, statusLine } from "./logic";
import type { Learn } from "./useLearn";
import { VocabDialog } from "./VocabDialog";
import { savedInBubble, useVocab } from "./vocab";
import "./learn.css";

export function LearnButtons({ learn }: { learn: Learn }) {
  if (!learn.shown) return null;
  const on = learn.active;
  return (
    <span className="learn-buttons">
      <button
        type="button"
        className={`learn-btn${on ? " is-on" : ""}`}
        aria-pressed={on}
        disabled={!learn.enabled}
        aria-label={on ? "Turn Learn off" : "Learn: look up the words in the bubbles"}
        title={
          !learn.enabled
            ? "Learn works in single and double page mode for now"
            : on
              ? "Click a speech bubble to look up its words — click here to stop (L)"
              : "Look up the words in the speech bubbles (L)"
        }
        onClick={learn.toggle}
      >
        {learn.waiting && <span className="learn-spin" aria-hidden="true" />}
        Learn
      </button>
      <button type="button" className="learn-more" aria-label="Learn settings" title="Learn settings" aria-expanded={learn.menu} onClick={() => learn.setMenu(!learn.menu)}>
        ▾
      </button>
    </span>
  );
}

type Rect = { left: number; top: number; width: number; height: number };

// The drawn rectangle of the page image for `page`, in window coordinates.
function imageRect(page: string): { x: number; y: number; w: number; h: number } | null {
  const src = mapSchemeUrl(page);
  const img = [...document.querySelectorAll<HTMLImageElement>(".reader img")].find((i) => i.getAttribute("src") === src);
  if (!img) return null;
  const r = img.getBoundingClientRect();
  const fit = containRect(r.width, r.height, img.naturalWidth, img.naturalHeight, getComputedStyle(img).objectPosition);
  return { x: r.left + fit.x, y: r.top + fit.y, w: fit.w, h: fit.h };
}

function PageOutlines({ learn, page, bubbles }: { learn: Learn; page: string; bubbles: Bubble[] }) {
  const [rect, setRect] = useState<ReturnType<typeof imageRect>>(null);
  const vocab = useVocab();
  const measure = useCallback(() => setRect(imageRect(page)), [page]);
  useLayoutEffect(() => {
    measure();
    const img = [...document.querySelectorAll<HTMLImageElement>(".reader img")].find((i) => i.getAttribute("src") === mapSchemeUrl(page));
    img?.addEventListener("load", measure);
    window.addEventListener("resize", measure);
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (img) ro?.observe(img);
    // the page's slide-in and zoom move it without a resize
    const t = setInterval(measure, 500);
    return () => {
      img?.removeEventListener("load", measure);
      window.removeEventListener("resize", measure);
      ro?.disconnect();
      clearInterval(t);
    };
  }, [measure, page]);
  if (!rect) return null;
  const quiet = learn.settings.outlines === "picked";
  return (
    <>
      {bubbles.map((b, i) => {
        const box: Rect = outlineBox(b, rect);
        const picked = learn.pick?.page === page && learn.pick.index === i;
        const saved = learn.settings.markSaved ? savedInBubble(vocab.list, b.text, learn.source).map((e) => e.text) : [];
        const stop = (e: React.SyntheticEvent) => e.stopPropagation();
        return (
          <button
            key={i}
            type="button"
            className={`reader-learn-bubble${picked ? " is-on" : ""}${quiet ? " is-quiet" : ""}`}
            style={box}
            aria-label={`Learn: ${b.text}${saved.length ? ` — saved: ${saved.join(", ")}` : ""}`}
            title={saved.length ? `Words you saved: ${saved.join(", ")}` : "Look up this bubble's words"}
            data-page={page}
            onPointerDown={stop}
            onDoubleClick={stop}
            onClick={(e) => {
              e.stopPropagation();
              learn.choose(page, i, b.text, { x: b.x, y: b.y, w: b.w, h: b.h });
            }}
          >
            {saved.length > 0 && <span className="reader-learn-saved">★{saved.length > 1 ? saved.length : ""}</span>}
          </button>
        );
      })}
    </>
  );
}

export function LearnLayer({ learn, overlayBusy = false }: { learn: Learn; overlayBusy?: boolean }) {
  const status = statusLine({ waiting: learn.waiting, hint: learn.hint, picked: !!learn.pick, found: learn.found, failed: learn.failed });
  // outlines follow the page; a page turn re-measures on the next frame
  const [, setTick] = useState(0);
  const pagesKey = learn.pages.join("\n");
  useEffect(() => {
    const f = requestAnimationFrame(() => setTick((n) => n + 1));
    return () => cancelAnimationFrame(f);
  }, [pagesKey]);
  return (
    <>
      {learn.active && (
        <div className="learn-layer">
          {learn.pages.map((p) => {
            const b = learn.bubblesFor(p);
            return b ? <PageOutlines key={p} learn={learn} page={p} bubbles={b} /> : null;
          })}
        </div>
      )}
      {learn.active && !overlayBusy && status && (
        <div className="learn-status" role="status">
          {learn.waiting && <span className="learn-spin" aria-hidden="true" />}
          {status}
        </div>
      )}
      {learn.active && learn.pick && <LearnPanel learn={learn} />}
      {learn.menu && <LearnMenu learn={learn} />}
      {learn.vocab && <VocabDialog tab={learn.vocab === "auto" ? undefined : learn.vocab} onClose={learn.closeVocab} />}
    </>
  );
}
