// The Up next tab: the room's queue, the suggestions with votes, and what
// can be added or suggested from here.
import { useState } from "react";
import { nextCandidates, otherTitles, taken, wholeSeries, type Candidate } from "./upnext";
import type { QueueItem, Room, Suggestion } from "./session";
import type { LibraryTitle, PanelProps } from "./panelTypes";

const MAX_WAITING = 3;
const CHIPS = 6;

function Cover({ lib, title, w, h }: { lib?: LibraryTitle; title: string; w: number; h: number }) {
  const [bad, setBad] = useState(false);
  return lib?.cover && !bad ? (
    <img className="together-cover" src={lib.cover} alt="" width={w} height={h} onError={() => setBad(true)} />
  ) : (
    <span className="together-cover" aria-hidden="true" style={{ width: w, height: h, background: lib?.bg || "#444" }}>
      {lib?.glyph || (title[0] ?? "").toUpperCase()}
    </span>
  );
}

export function UpNext(p: PanelProps & { room: Room }) {
  const { t, room } = p;
  const s = t.session;
  const host = t.isHost;
  const series = p.position?.series ?? "";
  const library = p.library ?? [];
  const [query, setQuery] = useState("");
  const libOf = (title: string) => library.find((l) => l.title.toLowerCase() === title.toLowerCase());
  const other = (i: Candidate) => i.series.toLowerCase() !== series.toLowerCase();
  const titleOf = (i: Candidate) => (other(i) ? i.series : i.label || i.series);
  const subOf = (i: Candidate) => (other(i) ? (i.label && i.label !== i.series ? i.label : "Whole series") : series);
  const lists: Candidate[][] = [room.queue, room.suggestions];
  const mineWaiting = room.suggestions.filter((x) => x.by === room.you).length;
  const full = !host && mineWaiting >= MAX_WAITING;
  const add = (item: Candidate) => (host ? s.queueAdd(item) : s.suggest(item));
  const cands = nextCandidates(series, p.position?.chapter ?? -1, p.volumes ?? [], p.chapters ?? [], lists);
  const byVolume = (p.volumes ?? []).length > 0;
  const titles = otherTitles(library, series, query);
  const sorted = [...room.suggestions].sort((a, b) => b.votes.length - a.votes.length);
  return (
    <div className="together-next">
      {room.queue.length === 0 && room.suggestions.length === 0 && (
        <p>
          {host
            ? "Line up what the room reads after this one. Start opens it for everyone at once."
            : "Nothing lined up yet. Suggest what the room reads next; the host picks."}
        </p>
      )}
      {room.queue.length > 0 && (
        <ol className="together-queue" aria-label="Up next">
          {room.queue.map((q: QueueItem, i) => {
            const title = titleOf(q);
            return (
              <li key={q.id}>
                <Cover lib={libOf(q.series)} title={q.series} w={i === 0 ? 40 : 30} h={i === 0 ? 57 : 43} />
                <div>
                  <small>{i === 0 ? "Next" : i + 1}</small>
                  {other(q) && <span className="together-tag">Other series</span>}
                  <strong>{title}</strong>
                  <small>{subOf(q)}</small>
                </div>
                {host && (
                  <span className="together-row-actions">
                    <button type="button" aria-label={`Move ${title} up`} disabled={i === 0} onClick={() => s.queueMove(q.id, -1)}>
                      ↑
                    </button>
                    <button type="button" aria-label={`Move ${title} down`} disabled={i === room.queue.length - 1} onClick={() => s.queueMove(q.id, 1)}>
                      ↓
                    </button>
                    <button type="button" aria-label={`Remove ${title} from Up next`} onClick={() => s.queueRemove(q.id)}>
                      ×
                    </button>
                    <button type="button" title="Open it now — the room follows" onClick={() => s.startItem(q)}>
                      {i === 0 ? "Start now" : "Start"}
                    </button>
                  </span>
                )}
              </li>
            );
          })}
        </ol>
      )}
      {sorted.length > 0 && (
        <section aria-label="Suggested">
          <h4>Suggested{host ? " · add one to Up next" : ""}</h4>
          <ul className="together-queue">
            {sorted.map((g: Suggestion) => {
              const title = titleOf(g);
              const mine = g.by === room.you;
              const voted = g.votes.includes(room.you);
              return (
                <li key={g.id}>
                  <Cover lib={libOf(g.series)} title={g.series} w={26} h={37} />
                  <div>
                    <strong>{title}</strong>
                    <small>
                      {mine ? "You" : g.name} suggested{other(g) && g.label && g.label !== g.series ? ` · ${g.label}` : ""}
                    </small>
                  </div>
                  <span className="together-row-actions">
                    <button
                      type="button"
                      aria-pressed={voted}
                      aria-label={voted ? `Take back your vote for ${title}: ${g.votes.length}` : `Vote for ${title}: ${g.votes.length}`}
                      title={voted ? "Take back your vote" : "I'd read this"}
                      onClick={() => s.voteSuggestion(g.id, !voted)}
                    >
                      ▲ {g.votes.length}
                    </button>
                    {host && (
                      <button type="button" title="Add it to Up next" onClick={() => s.acceptSuggestion(g.id)}>
                        Add
                      </button>
                    )}
                    {(host || mine) && (
                      <button
                        type="button"
                        aria-label={mine && !host ? `Withdraw ${title}` : `Dismiss ${title}`}
                        title={mine && !host ? "Withdraw it" : "Dismiss"}
                        onClick={() => s.dropSuggestion(g.id)}
                      >
                        ×
                      </button>
                    )}
                  </span>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {full ? (
        <p>You have {mineWaiting} suggestions waiting. Withdraw one to suggest something else.</p>
      ) : (
        <>
          {cands.length > 0 && (
            <section className="together-next-add">
              <h4>
                {host ? "Next" : "Suggest next"} in {series || "this series"}
              </h4>
              <div className="together-chips">
                {cands.slice(0, CHIPS).map((c) => (
                  <button key={c.label + (c.volume ?? c.chapter)} type="button" aria-label={`${host ? "Add" : "Suggest"} ${c.label}`} onClick={() => add(c)}>
                    + {c.label}
                  </button>
                ))}
                {cands.length > CHIPS && (
                  <select
                    aria-label={byVolume ? "More volumes" : "More chapters"}
                    value=""
                    onChange={(e) => {
                      const c = cands[Number(e.target.value)];
                      if (c) add(c);
                    }}
                  >
                    <option value="">+{cands.length - CHIPS} more…</option>
                    {cands.slice(CHIPS).map((c, i) => (
                      <option key={c.label + i} value={i + CHIPS}>
                        {c.label}
                      </option>
                    ))}
                  </select>
                )}
              </div>
            </section>
          )}
          <section className="together-next-other">
            <h4>{host ? "Another series" : "Suggest another series"}</h4>
            <div className="together-search">
              <input aria-label="Search your library" placeholder="Search your library" value={query} onChange={(e) => setQuery(e.target.value)} />
              {query && (
                <button type="button" aria-label="Clear the search" onClick={() => setQuery("")}>
                  ×
                </button>
              )}
            </div>
            {query.trim() && titles.length === 0 ? (
              <p>Nothing called “{query.trim()}” in your library.</p>
            ) : (
              <ul className="together-titles">
                {titles.map((l) => {
                  const item = wholeSeries(l.title);
                  const used = taken(item, lists);
                  return (
                    <li key={l.title}>
                      <button type="button" disabled={used} aria-label={used ? `${l.title} is already in Up next or suggested` : undefined} onClick={() => add(item)}>
                        <Cover lib={l} title={l.title} w={24} h={34} />
                        {l.title}
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
        </>
      )}
      {host && room.queue.length > 0 && <p>Start opens it for you; everyone else's reader opens it from their own library.</p>}
    </div>
  );
}
