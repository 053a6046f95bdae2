// The two halves, their bars and the divider between them.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { splitRatio } from "../model/keys";
import { clampRatio, ratioForKey, type Layout, type PaneView, type Side } from "../model/views";

export interface SplitViewProps {
  layout: Layout;
  ratio: number;
  setRatio(r: number): void;
  titleOf(view: PaneView): string;
  readerFullscreen: boolean;
  onActivate(side: Side): void;
  onClose(side: Side): void;
  onSwap(): void;
  renderPane(side: Side, view: PaneView): ReactNode;
  // Extra custom properties for a pane (the reader's cover accent).
  paneStyle?(view: PaneView): Record<string, string> | undefined;
}

export function SplitView(p: SplitViewProps) {
  const box = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const { layout } = p;
  const split = layout.b !== null;
  const width = () => box.current?.getBoundingClientRect().width ?? window.innerWidth;
  const [boxWidth, setBoxWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setBoxWidth(el.getBoundingClientRect().width));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  // The stored ratio, held inside the limits of the current width.
  const ratio = clampRatio(p.ratio, boxWidth);

  const pane = (side: Side, view: PaneView) => {
    const title = p.titleOf(view);
    const hidden = p.readerFullscreen && view !== "reader" && (layout.a === "reader" || layout.b === "reader");
    const flex = !split || p.readerFullscreen ? "1 1 auto" : side === "a" ? `0 0 ${ratio * 100}%` : "1 1 0";
    return (
      <section
        key={side}
        className={`pane${split && layout.active === side ? " focused" : ""}`}
        aria-label={split ? `${title} (${side === "a" ? "left" : "right"} half)` : undefined}
        data-side={side}
        data-view={view}
        hidden={hidden}
        style={{ ...(p.paneStyle?.(view) as CSSProperties | undefined), flex }}
        onPointerDownCapture={() => p.onActivate(side)}
        onFocusCapture={() => p.onActivate(side)}
      >
        {split && !p.readerFullscreen && (
          <div className="pane-bar">
            <span className="pane-title">{title}</span>
            <button type="button" className="icon-btn small" title="Swap halves" aria-label="Swap halves" onClick={p.onSwap}>
              ⇄
            </button>
            <button
              type="button"
              className="icon-btn small"
              title={`Close ${title}`}
              aria-label={`Close ${title} half`}
              onClick={() => p.onClose(side)}
            >
              ✕
            </button>
          </div>
        )}
        <div className="pane-body">{p.renderPane(side, view)}</div>
      </section>
    );
  };

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    setDragging(true);
    document.body.classList.add("split-resizing");
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!dragging || !box.current) return;
    const r = box.current.getBoundingClientRect();
    p.setRatio(clampRatio((e.clientX - r.left) / r.width, r.width));
  };
  const onPointerUp = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    setDragging(false);
    document.body.classList.remove("split-resizing");
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    splitRatio.set(p.ratio);
  };

  return (
    <div className="split" ref={box}>
      {pane("a", layout.a)}
      {split && !p.readerFullscreen && (
        <div
          className="split-divider"
          role="separator"
          aria-orientation="vertical"
          aria-label="Resize halves"
          aria-valuemin={20}
          aria-valuemax={80}
          aria-valuenow={Math.round(ratio * 100)}
          tabIndex={0}
          title="Drag to resize · double-click to even out"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          onDoubleClick={() => {
            p.setRatio(0.5);
            splitRatio.set(0.5);
          }}
          onKeyDown={(e) => {
            const next = ratioForKey(ratio, e.key, e.shiftKey, width());
            if (next === null) return;
            e.preventDefault();
            p.setRatio(next);
            splitRatio.set(next);
          }}
        />
      )}
      {split && pane("b", layout.b!)}
    </div>
  );
}
