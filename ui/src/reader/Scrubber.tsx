// The page scrubber: drag or click to seek, with ticks at volume starts.
import { useRef, useState } from "react";

export function Scrubber({
  fraction,
  ticks,
  onSeek,
  live = false,
}: {
  fraction: number;
  ticks: { at: number; label: string }[];
  onSeek: (f: number) => void;
  live?: boolean;
}) {
  const [dragF, setDragF] = useState<number | null>(null);
  const last = useRef(0);
  const at = (e: React.PointerEvent) => {
    const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return Math.min(1, Math.max(0, (e.clientX - rect.left) / Math.max(1, rect.width)));
  };
  const f = dragF ?? fraction;
  return (
    <div
      className="reader-scrubber"
      role="slider"
      aria-label="Page"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(f * 100)}
      onPointerDown={(e) => {
        (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
        setDragF(at(e));
      }}
      onPointerMove={(e) => {
        if (dragF === null) return;
        const v = at(e);
        setDragF(v);
        if (live || e.timeStamp - last.current >= 90) {
          last.current = e.timeStamp;
          onSeek(v);
        }
      }}
      onPointerUp={(e) => {
        if (dragF === null) return;
        onSeek(at(e));
        setDragF(null);
      }}
    >
      <div className="reader-scrubber-fill" style={{ width: `${f * 100}%` }} />
      {ticks.map((t) => (
        <span key={t.at} className="reader-tick" style={{ left: `${t.at * 100}%` }} title={t.label} />
      ))}
    </div>
  );
}
