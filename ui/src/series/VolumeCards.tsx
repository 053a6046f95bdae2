// A series' cards: the grid card, the list row, and the "⋯" menu each carries.
import type { ReactNode, RefObject } from "react";
import type { SeriesAction } from "./logic";
import { gridState, listDetails, listPill, markActions, plainNumber, type VolumeCard } from "./cards";
import { Preview } from "./SeriesCover";

export interface CardProgress {
  isRead: boolean;
  fraction: number | null;
}

// What every card of one series shares.
export interface CardContext {
  bg: string;
  read: number; // chapters read
  resumeChapter: number;
  previews: Record<string, string>;
  canEdit: boolean;
  selecting: boolean;
  isReadOf: Map<string, boolean>;
  dispatch: (a: SeriesAction) => void;
  tagOf: (c: VolumeCard) => string;
  badgeOf: (c: VolumeCard) => ReactNode;
  openCard: (c: VolumeCard) => void;
  readChapter: (index: number) => void;
  markVolumes: (ns: string[], on: boolean) => void;
  editPages: (c: VolumeCard) => void;
  addCover: (cs: VolumeCard[]) => void;
}

// Mark read / Mark unread for the given cards, each hidden when it would do nothing.
export function MarkButtons({ ns, ctx, role }: { ns: string[]; ctx: CardContext; role?: "menuitem" }) {
  const can = markActions(ns.map((n) => ctx.isReadOf.get(n) ?? false));
  return (
    <>
      {can.read && (
        <button type="button" role={role} onClick={() => ctx.markVolumes(ns, true)}>
          Mark read
        </button>
      )}
      {can.unread && (
        <button type="button" role={role} onClick={() => ctx.markVolumes(ns, false)}>
          Mark unread
        </button>
      )}
    </>
  );
}

function CardMenu({ c, ctx, open, menuRef }: { c: VolumeCard; ctx: CardContext; open: boolean; menuRef: RefObject<HTMLDivElement | null> }) {
  const tag = ctx.tagOf(c);
  const close = () => ctx.dispatch({ type: "closeMenus" });
  return (
    <div className="series-card-more" ref={open ? menuRef : undefined}>
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={`${tag} options`}
        title={`${tag} options`}
        onClick={() => ctx.dispatch({ type: "toggleCardMenu", n: c.n })}
      >
        ⋯
      </button>
      {open && (
        <div role="menu" className="series-menu series-card-menu" aria-label={`${tag} options`}>
          <MarkButtons ns={[c.n]} ctx={ctx} role="menuitem" />
          {ctx.canEdit && (
            <button type="button" role="menuitem" onClick={() => (close(), ctx.editPages(c))}>
              Edit pages
            </button>
          )}
          {ctx.canEdit && !c.chapterUnit && (
            <button type="button" role="menuitem" onClick={() => (close(), ctx.addCover([c]))}>
              Add cover…
            </button>
          )}
        </div>
      )}
    </div>
  );
}

interface CardProps {
  c: VolumeCard;
  pr: CardProgress;
  ctx: CardContext;
  menuOpen: boolean;
  menuRef: RefObject<HTMLDivElement | null>;
}

export function GridCard({ c, pr, ctx, menuOpen, menuRef, selected: sel }: CardProps & { selected: boolean }) {
  const atResume = ctx.read > 0 && ctx.resumeChapter >= c.startIndex && ctx.resumeChapter <= c.endIndex;
  const pct = pr.fraction !== null ? Math.round(pr.fraction * 100) : 0;
  const state = gridState(pr.isRead, pct, atResume);
  const toggle = () => ctx.dispatch({ type: "toggleSelected", n: c.n });
  return (
    <div className={`series-card${sel ? " selected" : ""}`} data-testid="volume-card" data-start={c.startIndex}>
      <button
        type="button"
        className="series-card-main"
        onClick={() => (ctx.selecting ? toggle() : ctx.openCard(c))}
        title={ctx.selecting ? (sel ? "Deselect volume" : "Select volume") : undefined}
      >
        <Preview url={ctx.previews[c.n]} n={c.n} bg={ctx.bg} />
        <span className="series-card-tag">{ctx.tagOf(c)}</span>
        <span className={`series-card-state${pr.isRead ? " is-read" : ""}`} data-testid="volume-state">
          {state}
        </span>
        {!pr.isRead && pct > 0 && (
          <span className="series-card-bar">
            <span style={{ width: `${pct}%` }} />
          </span>
        )}
      </button>
      {ctx.badgeOf(c)}
      <input
        type="checkbox"
        className="series-card-check check"
        aria-label={sel ? "Deselect volume" : "Select volume"}
        title={sel ? "Deselect volume" : "Select volume"}
        checked={sel}
        onChange={toggle}
      />
      <CardMenu c={c} ctx={ctx} open={menuOpen} menuRef={menuRef} />
    </div>
  );
}

export function ListCard({ c, pr, ctx, menuOpen, menuRef, expanded }: CardProps & { expanded: boolean }) {
  const pct = pr.fraction !== null ? Math.round(pr.fraction * 100) : 0;
  const expandable = !c.wholeVolume && !c.chapterUnit && c.chapters.length > 0;
  const tag = ctx.tagOf(c);
  return (
    <div className="series-card series-row" data-testid="volume-card" data-start={c.startIndex}>
      <div className="series-row-main">
        <span className="series-card-tag">{tag}</span>
        <span className="series-card-range" data-testid="volume-details">
          {listDetails(c)}
        </span>
        {!pr.isRead && pct > 0 && pct < 100 && (
          <span className="series-row-progress">
            <span className="series-card-bar">
              <span style={{ width: `${pct}%` }} />
            </span>
            {pct}%
          </span>
        )}
        <span className="series-row-end">
          {ctx.badgeOf(c)}
          <span className={`series-pill${pr.isRead ? " is-read" : ""}`} data-testid="volume-pill">
            {listPill(c, pr.isRead)}
          </span>
          <CardMenu c={c} ctx={ctx} open={menuOpen} menuRef={menuRef} />
          <button type="button" className="series-row-read" onClick={() => ctx.openCard(c)}>
            Read
          </button>
          {expandable && (
            <button
              type="button"
              className="series-row-expand"
              aria-expanded={expanded}
              aria-label={`${tag} chapters`}
              title={`${tag} chapters`}
              onClick={() => ctx.dispatch({ type: "toggleOpenCard", n: c.n })}
            >
              ⌄
            </button>
          )}
        </span>
      </div>
      {expandable && expanded && (
        <div className="series-row-chapters">
          {c.chapters.map((x) => (
            <button key={x.index} type="button" className="series-chapter" onClick={() => ctx.readChapter(x.index)}>
              Chapter {plainNumber(x.num)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
