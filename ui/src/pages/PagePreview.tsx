// One page of the editor at the window's size, with the keys' buttons and
// the crop drawn over it.
import { useRef, type PointerEvent as ReactPointerEvent } from "react";
import { cropFromPoints, keptCrop, limitCrop, type Crop, type PageEditInfo, type Tile } from "./logic";
import { cropStyle } from "./TileView";

type PreviewProps = {
  tile: Tile;
  index: number;
  total: number;
  kept: number; // pages not deleted
  number: number | undefined;
  info: PageEditInfo;
  editable: boolean;
  chosen: Set<number>;
  cropMode: boolean;
  setCropMode(v: boolean): void;
  onMove(d: number): void;
  onToggle(): void;
  onRotate(by: 90 | 270): void;
  onDelete(): void;
  onCrop(c: Crop | null): void;
  onCropOthers(c: Crop): void;
  onTrim(): void;
  onClose(): void;
  aspect: number;
};

export function Preview(p: PreviewProps) {
  const { tile } = p;
  const boxRef = useRef<HTMLDivElement>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const turned = tile.rotate % 180 !== 0;
  const maxW = Math.max(100, window.innerWidth - 80);
  const maxH = Math.max(100, window.innerHeight - 144);
  const shown = turned ? 1 / p.aspect : p.aspect;
  const w = Math.min(maxW, maxH * shown);
  const h = w / shown;
  const pageW = turned ? h : w;
  const pageH = turned ? w : h;
  const others = [...p.chosen].filter((id) => id !== tile.id).length;

  const cropAt = (x: number, y: number) => {
    const r = boxRef.current!.getBoundingClientRect();
    return limitCrop(cropFromPoints(start.current!, { x, y }, { cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: pageW, h: pageH }, tile.rotate));
  };
  const down = (e: ReactPointerEvent) => {
    if (!p.cropMode || !p.editable) return;
    start.current = { x: e.clientX, y: e.clientY };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const move = (e: ReactPointerEvent) => {
    if (start.current) p.onCrop(cropAt(e.clientX, e.clientY));
  };
  const up = (e: ReactPointerEvent) => {
    if (!start.current) return;
    p.onCrop(keptCrop(cropAt(e.clientX, e.clientY)));
    start.current = null;
  };

  return (
    <div className="pe-preview" role="dialog" aria-label="Page preview">
      <div className="pe-preview-stage">
        <div ref={boxRef} className={`pe-preview-box${p.cropMode ? " crop" : ""}`} style={{ width: w, height: h }} onPointerDown={down} onPointerMove={move} onPointerUp={up}>
          <span className="pe-preview-page" style={{ width: pageW, height: pageH, transform: `translate(-50%, -50%) rotate(${tile.rotate}deg)` }}>
            <span className="pe-img">
              <img src={p.info.pages[tile.src]?.src} alt={p.info.pages[tile.src]?.name ?? ""} draggable={false} style={cropStyle(tile.crop, tile.half)} />
            </span>
          </span>
        </div>
        {p.cropMode && <p className="pe-crop-hint">Drag over the page to keep that area (at most 45% of a side is cut) · click to clear</p>}
      </div>
      <div className="pe-preview-bar">
        <button type="button" className="btn small" disabled={p.index === 0} onClick={() => p.onMove(-1)}>
          Previous (←)
        </button>
        <span>{tile.deleted ? "deleted" : `page ${p.number} of ${p.kept}`}</span>
        <button type="button" className="btn small" disabled={p.index >= p.total - 1} onClick={() => p.onMove(1)}>
          Next (→)
        </button>
        {p.editable && (
          <>
            <button type="button" className="btn small" title="Select (Space)" aria-pressed={p.chosen.has(tile.id)} onClick={p.onToggle}>
              {p.chosen.has(tile.id) ? "Selected" : "Select"}
            </button>
            <button type="button" className="btn small" onClick={() => p.onRotate(270)}>
              Rotate left (Shift+R)
            </button>
            <button type="button" className="btn small" onClick={() => p.onRotate(90)}>
              Rotate right (R)
            </button>
            <button type="button" className="btn small" aria-pressed={p.cropMode} onClick={() => p.setCropMode(!p.cropMode)}>
              Crop (C)
            </button>
            {p.cropMode && (
              <>
                <button type="button" className="btn small" title="Crop away plain white or black borders" onClick={p.onTrim}>
                  Auto-trim
                </button>
                {tile.crop && (
                  <button type="button" className="btn small" onClick={() => p.onCrop(null)}>
                    Reset
                  </button>
                )}
                {tile.crop && others > 0 && (
                  <button type="button" className="btn small" title="Give the selected pages this same crop" onClick={() => p.onCropOthers(tile.crop!)}>
                    {`Use on ${others} selected`}
                  </button>
                )}
              </>
            )}
            <button type="button" className="btn small danger" title="Delete (Delete)" onClick={p.onDelete}>
              {tile.deleted ? "Restore" : "Delete"}
            </button>
          </>
        )}
        <button type="button" className="btn small" title="Back to the grid (Esc)" onClick={p.onClose}>
          Close
        </button>
      </div>
    </div>
  );
}
