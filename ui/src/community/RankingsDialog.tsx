// The rankings dialog: eight boards in three groups, two periods, a podium
// and the viewer's place.
import { useEffect, useRef, useState } from "react";
import { useModalFocus } from "../components/modal";
import { leaderboard } from "./contrib";
import { Picture } from "./ProfileView";
import { closeRankings } from "./readers";
import { BOARDS, boardOf, contributionRows, counted, periodOf, periodWord, rankBar, sameName, yourPlace, type Board, type BoardId, type Period, type RankAnswer } from "./social";
import { fetchRanking } from "./socialApi";
import { useTopEscape } from "./escape";

export function BoardIcon({ board }: { board: Board }) {
  const d: Record<BoardId, string> = {
    chapters: "M4 5h7v14H4zM13 5h7v14h-7z",
    completed: "M5 12l4 4 10-10",
    streak: "M12 3c2 4 5 6 5 10a5 5 0 0 1-10 0c0-2 1-3 2-4 0 2 1 3 2 3 0-3-1-6 1-9z",
    days: "M4 6h16v14H4zM4 10h16M8 3v4M16 3v4",
    points: "M12 3l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.4 6.8 19.1l1-5.8L3.5 9.2l5.9-.9z",
    new: "M12 5v14M5 12h14",
    edits: "M4 20h4L19 9l-4-4L4 16zM14 6l4 4",
    badges: "M12 14a5 5 0 1 0 0-10 5 5 0 0 0 0 10zM9 13l-2 8 5-3 5 3-2-8",
  };
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={d[board.id]} />
    </svg>
  );
}

export async function loadBoard(board: Board, period: Period): Promise<RankAnswer> {
  if (board.source === "reading") return fetchRanking(board.id, periodOf(board, period));
  const rows = await leaderboard(periodOf(board, period), board.id as "points" | "new" | "edits");
  return { rows: contributionRows(rows as Record<string, unknown>[], board), me: null };
}

type Loaded = { kind: "loading" } | { kind: "error" } | { kind: "done"; answer: RankAnswer };

export function RankingsDialog({ first, ownName, onOpenReader }: { first: string; ownName: string; onOpenReader(name: string): void }) {
  const [board, setBoard] = useState<Board>(() => boardOf(first));
  const [period, setPeriod] = useState<Period>("month");
  const [state, setState] = useState<Loaded>({ kind: "loading" });
  const box = useRef<HTMLDivElement>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);
  useModalFocus(box);
  useTopEscape(closeRankings);

  const used = periodOf(board, period);
  useEffect(() => {
    let live = true;
    setState({ kind: "loading" });
    loadBoard(board, used).then(
      (answer) => live && setState({ kind: "done", answer }),
      () => live && setState({ kind: "error" }),
    );
    return () => {
      live = false;
    };
  }, [board, used]);

  const go = (i: number) => {
    const n = (i + BOARDS.length) % BOARDS.length;
    setBoard(BOARDS[n]);
    items.current[n]?.focus();
  };
  const onListKey = (e: React.KeyboardEvent) => {
    const i = BOARDS.indexOf(board);
    const to = e.key === "ArrowDown" || e.key === "ArrowRight" ? i + 1 : e.key === "ArrowUp" || e.key === "ArrowLeft" ? i - 1 : e.key === "Home" ? 0 : e.key === "End" ? BOARDS.length - 1 : null;
    if (to === null) return;
    e.preventDefault();
    go(to);
  };
  const value = (v: number) => counted(v, board.one, board.many);
  const name = (r: { name: string; has_profile?: boolean }) =>
    board.source === "reading" || r.has_profile ? (
      <button type="button" className="link soc-name" title={`Open ${r.name}'s profile`} onClick={() => onOpenReader(r.name)}>
        {r.name}
      </button>
    ) : (
      <span className="soc-name">{r.name}</span>
    );
  const you = (n: string) => (sameName(n, ownName) ? <span className="soc-you">you</span> : null);
  const rows = state.kind === "done" ? state.answer.rows : [];
  const podium = [rows[1], rows[0], rows[2]].filter(Boolean);
  const firstValue = Math.max(1, rows[0]?.value ?? 1);
  const place = state.kind === "done" ? yourPlace(state.answer, ownName) : null;
  const groups = ["Reading", "Catalog", "Badges"] as const;
  return (
    <div className="pf-dialog-back soc-layer" onPointerDown={(e) => e.target === e.currentTarget && closeRankings()}>
      <div
        ref={box}
        className="pf-dialog soc-rankings"
        role="dialog"
        aria-modal="true"
        aria-label="Rankings"
      >
        <aside>
          <h3>Rankings</h3>
          <div role="listbox" aria-label="Boards" onKeyDown={onListKey}>
            {groups.map((g) => (
              <div key={g} role="group" aria-label={g}>
                <h4>{g}</h4>
                {BOARDS.filter((b) => b.group === g).map((b) => (
                  <button
                    key={b.id}
                    ref={(el) => {
                      items.current[BOARDS.indexOf(b)] = el;
                    }}
                    type="button"
                    role="option"
                    aria-selected={b.id === board.id}
                    tabIndex={b.id === board.id ? 0 : -1}
                    onClick={() => setBoard(b)}
                  >
                    <BoardIcon board={b} /> {b.name}
                  </button>
                ))}
              </div>
            ))}
          </div>
          <p className="pf-sub">Readers with a public profile. Leave the reading and badge boards with &quot;In rankings&quot; in Edit profile.</p>
        </aside>
        <section className="soc-board-main">
          <header>
            <div>
              <h3>{board.name}</h3>
              <div className="pf-sub">{periodWord(used)} · top 50</div>
            </div>
            {board.periods && (
              <div role="group" aria-label="Period">
                {(["month", "all"] as const).map((p) => (
                  <button key={p} type="button" aria-pressed={period === p} onClick={() => setPeriod(p)}>
                    {periodWord(p)}
                  </button>
                ))}
              </div>
            )}
            <button type="button" aria-label="Close" onClick={closeRankings}>
              ×
            </button>
          </header>
          {state.kind === "loading" && (
            <div className="soc-skeleton" aria-label="Loading">
              {Array.from({ length: 6 }, (_, i) => (
                <span key={i} />
              ))}
            </div>
          )}
          {state.kind === "error" && <p>Couldn&apos;t load this ranking. Try again in a moment.</p>}
          {state.kind === "done" && !rows.length && (
            <div className="soc-empty-board">
              <BoardIcon board={board} />
              <strong>No one here yet</strong>
              <p>{board.empty}</p>
            </div>
          )}
          {!!rows.length && (
            <>
              <ol className="soc-podium">
                {podium.map((r) => (
                  <li key={r.rank} className={`rank-${r.rank}`}>
                    <Picture url={r.image_url ?? undefined} username={r.name} size={r.rank === 1 ? 64 : 52} />
                    {name(r)}
                    {you(r.name)}
                    <small>{value(r.value)}</small>
                    <span className="soc-step" style={{ height: r.rank === 1 ? 78 : r.rank === 2 ? 56 : 40 }}>
                      {r.rank}
                    </span>
                  </li>
                ))}
              </ol>
              {rows.length > 3 && (
                <ol className="soc-ranklist" aria-label={`${board.name}, from 4th`}>
                  {rows.slice(3).map((r) => (
                    <li key={`${r.rank}-${r.name}`}>
                      <span className="soc-rank">{r.rank}</span>
                      <Picture url={r.image_url ?? undefined} username={r.name} size={32} />
                      {name(r)}
                      {you(r.name)}
                      <span className="soc-rankbar">
                        <span style={{ width: rankBar(r.value, firstValue) }} />
                      </span>
                      <small>{value(r.value)}</small>
                    </li>
                  ))}
                </ol>
              )}
            </>
          )}
          {place && (
            <footer className="soc-place">
              <span>Your place</span> <strong>#{place.row.rank}</strong> <span>{value(place.row.value)}</span> {place.note && <small>{place.note}</small>}
            </footer>
          )}
        </section>
      </div>
    </div>
  );
}
