// The vertical strip of a whole chapter.
import { useEffect, useRef } from "react";
import { mapSchemeUrl } from "../platform";
import { readerController as ctl, useReaderState } from "./controller";
import { StripImage } from "./StripImage";
import { stripSeek } from "./stripSeek";

export function Strip({ title, viewZoom, onToggleBars }: { title: string; viewZoom: number; onToggleBars: () => void }) {
  const st = useReaderState();
  const r = st.reader;
  const ref = useRef<HTMLDivElement>(null);
  const srcs = ctl.webtoonSrcs();
  const userMoved = useRef(false);

  useEffect(() => {
    const el = ref.current;
    ctl.setScroller(el);
    stripSeek.fn = (f) => {
      if (!el) return;
      userMoved.current = true;
      el.scrollTop = f * (el.scrollHeight - el.clientHeight);
    };
    return () => {
      ctl.setScroller(null);
      stripSeek.fn = null;
    };
  }, []);

  // Seek: retry every 100 ms up to 12 times while images above are loading.
  useEffect(() => {
    const el = ref.current;
    if (!el || !r) return;
    userMoved.current = false;
    const page = st.webtoonSeek.page;
    let tries = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const go = () => {
      if (userMoved.current) return;
      const img = el.querySelectorAll<HTMLElement>("img")[page];
      if (img) el.scrollTop = page === 0 ? 0 : img.offsetTop;
      if (++tries < 12) timer = setTimeout(go, 100);
    };
    go();
    return () => {
      if (timer) clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- each seek request has its own nonce; the page is read with it
  }, [st.webtoonSeek.nonce]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const line = el.scrollTop + 0.3 * el.clientHeight;
        const imgs = el.querySelectorAll<HTMLElement>("img");
        let cur = 0;
        imgs.forEach((im, i) => {
          if (im.offsetTop <= line) cur = i;
        });
        if (userMoved.current) ctl.reportWebtoonPage(cur);
      });
    };
    const moved = (e: Event) => {
      userMoved.current = true;
      if (e instanceof WheelEvent && e.ctrlKey) {
        e.preventDefault();
        ctl.setReaderZoom((z) => Math.round((z + (e.deltaY < 0 ? 0.25 : -0.25)) * 100) / 100);
      }
    };
    el.addEventListener("scroll", onScroll);
    el.addEventListener("wheel", moved, { passive: false });
    el.addEventListener("pointerdown", moved);
    el.addEventListener("touchstart", moved);
    window.addEventListener("keydown", moved);
    return () => {
      el.removeEventListener("scroll", onScroll);
      el.removeEventListener("wheel", moved);
      el.removeEventListener("pointerdown", moved);
      el.removeEventListener("touchstart", moved);
      window.removeEventListener("keydown", moved);
    };
  }, []);

  const seekPage = st.webtoonSeek.page;
  return (
    <div
      ref={ref}
      className="reader-strip"
      data-testid="strip"
      style={{ maxWidth: `min(98vw, ${Math.round(900 * viewZoom * st.readerZoom)}px)` }}
      onClick={onToggleBars}
    >
      {srcs.length === 0 && <div className="reader-strip-empty">{st.readerLoading ? "Loading…" : "No pages"}</div>}
      {srcs.map((s, i) => (
        <StripImage key={s} src={mapSchemeUrl(s)} eager={i <= seekPage} alt={`${title} — ${r?.chapter_label ?? ""} — Page ${i + 1}`} i={i} />
      ))}
      {st.readerError && <div className="reader-strip-error">{st.readerError}</div>}
    </div>
  );
}
