// One tile of the page editor's grid: the page's thumbnail as edited, its
// badges and caption.
import { memo, type PointerEvent as ReactPointerEvent } from "react";
import { X } from "lucide-react";
import { GRID } from "./grid";
import { isSpread, type Crop, type PageEditInfo, type Tile } from "./logic";

// None for a whole uncropped page: the image fills its box by the style sheet.
export function cropStyle(crop: Crop | null, half: string | null) {
  if (!crop && !half) return undefined;
  const [l, t, r, b] = crop ?? [0, 0, 0, 0];
  const hl = half === "right" ? 0.5 : 0;
  const hw = half ? 0.5 : 1;
  const left = hl + l * hw;
  const width = (1 - l - r) * hw;
  const height = 1 - t - b;
  return { width: `${100 / width}%`, height: `${100 / height}%`, left: `${(-left / width) * 100}%`, top: `${(-t / height) * 100}%` };
}

// A thumbnail turned a quarter is scaled to stay inside its box.
function PageImage({ src, tile, aspect }: { src: string; tile: Tile; aspect: number }) {
  const fit = tile.rotate % 180 ? ` scale(${Math.min(aspect, 1 / aspect)})` : "";
  return (
    <span className="pe-img" style={{ transform: tile.rotate ? `rotate(${tile.rotate}deg)${fit}` : undefined }}>
      {src ? <img src={src} alt="" decoding="async" draggable={false} style={cropStyle(tile.crop, tile.half)} /> : null}
    </span>
  );
}

export type TileHandlers = {
  down(e: ReactPointerEvent, t: Tile): void;
  click(t: Tile, shift: boolean): void;
  open(index: number): void;
};

type TileProps = {
  tile: Tile;
  index: number;
  page: PageEditInfo["pages"][number] | undefined;
  caption: string;
  right: string;
  rightTip: string | undefined;
  tip: string;
  on: boolean;
  dragging: boolean;
  flash: boolean;
  editable: boolean;
  aspect: number;
  top: number;
  left: number;
  height: number;
  handlers: React.MutableRefObject<TileHandlers>;
};

// One tile; renders again only when what it shows changes.
export const TileView = memo(function TileView({ tile: t, index: i, page, caption, right, rightTip, tip, on, dragging, flash, editable, aspect, top, left, height, handlers }: TileProps) {
  return (
    <div
      style={{ top, left, width: GRID.tileW, height }}
      className={`pe-tile${on ? " on" : ""}${t.deleted ? " deleted" : ""}${dragging ? " dragging" : ""}${flash ? " flash" : ""}`}
      title={tip}
      data-tile={t.id}
      role="button"
      aria-pressed={editable ? on : undefined}
      aria-label={`Page ${caption}`}
      onPointerDown={(e) => handlers.current.down(e, t)}
      onClick={(e) => handlers.current.click(t, e.shiftKey)}
      onDoubleClick={() => handlers.current.open(i)}
    >
      <span className="pe-thumb" style={{ aspectRatio: String(aspect) }}>
        <PageImage src={page?.thumb ?? ""} tile={t} aspect={aspect} />
        {editable && <span className={`pe-check${on ? " on" : ""}`} aria-hidden="true" />}
        {t.deleted ? (
          <span className="pe-cross" aria-hidden="true">
            <X size={28} />
          </span>
        ) : (
          <span className="pe-badges">
            {!t.rotate && !t.half && isSpread(page) && <span className="pe-badge" title="A two-page spread">2-page</span>}
            {!t.rotate && t.half && (
              <span className="pe-badge" title={`The ${t.half} half of page ${t.src + 1}`}>
                {t.half === "left" ? "L ½" : "R ½"}
              </span>
            )}
            {t.crop && <span className="pe-badge" title="Cropped">crop</span>}
            {t.rotate ? <span className="pe-badge">{`${t.rotate}°`}</span> : null}
          </span>
        )}
        {/* the magnifier comes from the style sheet: one icon per tile would be three SVG nodes */}
        <button type="button" className="pe-zoom" aria-label="Preview page" title="Preview page" onClick={(e) => (e.stopPropagation(), handlers.current.open(i))} />
      </span>
      <span className="pe-caption">
        <span>{caption}</span>
        {right && <span title={rightTip}>{right}</span>}
      </span>
    </div>
  );
});

