// The bar over chosen cards: how many, select all, mark, send, covers, translate.
import type { VolumeCard } from "./cards";
import { MarkButtons, type CardContext } from "./VolumeCards";

export function SelectionBar(p: {
  cards: VolumeCard[];
  selected: ReadonlySet<string>;
  ctx: CardContext;
  canShare: boolean;
  canTranslate: boolean;
  onShare: (ns: string[]) => void;
  onTranslate: () => void;
}) {
  const { cards, selected, ctx } = p;
  const chosen = cards.filter((c) => selected.has(c.n));
  const ns = chosen.map((c) => c.n);
  return (
    <div className="series-selection" role="toolbar" aria-label="Selected volumes">
      <span>{selected.size} selected</span>
      <button type="button" onClick={() => ctx.dispatch({ type: "selectAll", ns: cards.map((c) => c.n) })}>
        Select all ({cards.length})
      </button>
      <MarkButtons ns={ns} ctx={ctx} />
      {p.canShare && (
        <button type="button" onClick={() => p.onShare(ns)}>
          Send to a device…
        </button>
      )}
      {ctx.canEdit && ns.length > 1 && (
        <button type="button" onClick={() => ctx.addCover(chosen)}>
          Add covers
        </button>
      )}
      {p.canTranslate && (
        <button
          type="button"
          title={`Translate ${selected.size === 1 ? "this volume" : "these volumes"} in the background, to read later (Notifications › Queue)`}
          onClick={p.onTranslate}
        >
          Translate
        </button>
      )}
      <button type="button" title="Clear selection" aria-label="Clear selection" onClick={() => ctx.dispatch({ type: "clearSelection" })}>
        ×
      </button>
    </div>
  );
}
