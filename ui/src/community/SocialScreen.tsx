// View `social`: who is online, Read Together, what is popular and three
// short leaderboards.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useAccount } from "../account";
import { focusDiscover, idOf, openInDiscover, thumbCoverUrl, useCatalog, type CatalogSeries } from "../catalog";
import { InfoTip } from "../components/InfoTip";
import { PageHeader } from "../components/PageHeader";
import { useShell, type ScreenProps } from "../model/context";
import { useStore } from "../model/store";
import { Picture } from "./ProfileView";
import { ReaderSearch } from "./ReaderSearch";
import { openRankings, openReader, readers, togetherSocial, type RoomLike } from "./readers";
import { loadBoard, BoardIcon } from "./RankingsDialog";
import {
  boardFoot,
  boardOf,
  counted,
  currentSection,
  matchSeries,
  mergePopular,
  pickPopular,
  popularBar,
  popularStats,
  relativeTime,
  sameName,
  type Board,
  type BoardId,
  type Period,
  type PopularItem,
  type RankAnswer,
} from "./social";
import { fetchOnline, fetchPopular, type OnlineRow, type PopularAnswer } from "./socialApi";
import { useSource, type Source } from "./socialData";
import { useProfile } from "./state";
import { signInLayer } from "../account";
import "./profile.css";
import "./social.css";

const SOCIAL_BOARDS: { id: BoardId; period: Period }[] = [
  { id: "chapters", period: "month" },
  { id: "completed", period: "all" },
  { id: "streak", period: "all" },
];

const failLine = (what: string, retry: () => void) => (
  <p className="soc-fail">
    Couldn&apos;t load {what}. Check your connection and try again.{" "}
    <button type="button" className="link" onClick={retry}>
      Try again
    </button>
  </p>
);

function openSeries(s: CatalogSeries | null, title: string): void {
  if (s) openInDiscover(idOf(s));
  else focusDiscover(title);
}

function Heading({ id, title, help, note, action }: { id: string; title: string; help: string; note?: ReactNode; action?: ReactNode }) {
  return (
    <header className="soc-head">
      <h2 id={id}>{title}</h2>
      {note}
      <InfoTip label={`About ${title}`} body={help} />
      {action}
    </header>
  );
}

let handledFocus = 0;

export default function SocialScreen({ active }: ScreenProps) {
  const shell = useShell();
  const { user } = useAccount();
  const { me } = useProfile();
  const catalog = useCatalog();
  const { focusRankings } = useStore(readers);
  const signedIn = !!user;
  const ownName = me?.username ?? "";
  const [tick, setTick] = useState(0);
  const together = togetherSocial();
  const togetherOn = !!together.Section && (together.available?.() ?? true);
  const scroller = useRef<HTMLDivElement>(null);

  const online = useSource("online", fetchOnline, active, tick);
  const popular = useSource("popular", () => Promise.all([fetchPopular(7), fetchPopular(30)]), active, tick);
  const rooms = useSource<RoomLike[]>("rooms", () => (together.listRooms ? together.listRooms() : Promise.resolve([])), active, tick);

  const go = (view: "discover") => shell.navigate(view);
  const openTitle = (s: CatalogSeries | null, title: string) => {
    openSeries(s, title);
    go("discover");
  };

  // Section chips.
  const others = (rows: OnlineRow[] | undefined) => (rows ?? []).filter((r) => !sameName(r.username, ownName));
  const onlineRows = others(online.data?.rows);
  const recentRows = others(online.data?.recent);
  const openRooms = rooms.data?.length ?? 0;
  const chips: { id: string; label: ReactNode }[] = [
    ...(togetherOn ? [{ id: "soc-together", label: "Read Together" }] : []),
    {
      id: "soc-online",
      label: (
        <>
          Online now {onlineRows.length > 0 && <span className="soc-live" aria-hidden="true" />}
          {onlineRows.length > 0 && <span className="soc-n">{onlineRows.length}</span>}
        </>
      ),
    },
    ...(openRooms > 0 && togetherOn ? [{ id: "soc-rooms", label: <>Public rooms <span className="soc-n">{openRooms}</span></> }] : []),
    { id: "soc-popular", label: "Popular" },
    { id: "soc-rankings", label: "Rankings" },
  ];
  const [current, setCurrent] = useState(chips[0].id);
  const chipIds = chips.map((c) => c.id).join(",");
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onScroll = () => {
      const ids = chipIds.split(",");
      const top = el.getBoundingClientRect().top;
      const tops = ids.map((id) => (document.getElementById(id)?.getBoundingClientRect().top ?? Infinity) - top);
      const i = currentSection(tops, el.scrollTop + el.clientHeight >= el.scrollHeight - 4);
      if (i >= 0) setCurrent(ids[i]);
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, [chipIds]);
  const jump = (id: string) => document.getElementById(id)?.scrollIntoView({ behavior: document.documentElement.classList.contains("reduce-motion") ? "auto" : "smooth", block: "start" });

  // The shell asked for the rankings (maybe before this screen was shown).
  useEffect(() => {
    if (focusRankings === handledFocus || !active) return;
    handledFocus = focusRankings;
    requestAnimationFrame(() => document.getElementById("soc-rankings")?.scrollIntoView({ block: "start" }));
  }, [focusRankings, active]);

  const summary: ReactNode[] = [];
  if (online.data)
    summary.push(
      onlineRows.length ? (
        <span key="on">
          <span className="soc-live" aria-hidden="true" /> {counted(onlineRows.length, "reader", "readers")} online
        </span>
      ) : (
        <span key="on">Nobody else online</span>
      ),
    );
  if (openRooms > 0)
    summary.push(
      <span key="rooms">
        <span className="soc-live" aria-hidden="true" /> {counted(openRooms, "room", "rooms")} open
      </span>,
    );
  if (onlineRows.length + recentRows.length > 0) summary.push(<span key="week">{counted(onlineRows.length + recentRows.length, "reader", "readers")} this week</span>);

  const Together = togetherOn ? together.Section : undefined;
  return (
    <div className="pf-screen soc-screen house-controls" ref={scroller}>
      <PageHeader
        title="Social"
        subtitle="Who's reading on Varnel right now, what everyone's into, and rooms anyone can join."
        right={
          <>
            <ReaderSearch onOpen={openReader} />
            <button type="button" className="btn" aria-label="Refresh Social" title="Refresh" onClick={() => setTick((t) => t + 1)}>
              ↻
            </button>
          </>
        }
      />
      {!!summary.length && <p className="soc-summary">{summary}</p>}
      <nav className="soc-chips" aria-label="Social sections">
        {chips.map((c) => (
          <button key={c.id} type="button" aria-current={current === c.id ? "true" : undefined} className={current === c.id ? "on" : ""} onClick={() => jump(c.id)}>
            {c.label}
          </button>
        ))}
      </nav>
      {Together && (
        <section id="soc-together" className="soc-section" aria-label="Read Together">
          <Together rooms={rooms.data} />
        </section>
      )}
      <section id="soc-online" className="soc-section" aria-labelledby="soc-online-h">
        <Heading
          id="soc-online-h"
          title="Online now"
          help={signedIn ? 'Public profiles with the app open. Friends and readers you follow come first. Leave the list with "Show me online" in Edit profile.' : "Public profiles with the app open."}
        />
        <OnlineList source={online} rows={onlineRows} recent={recentRows} catalog={catalog} onOpenTitle={openTitle} />
        {!rooms.data && rooms.error && failLine("public rooms", rooms.retry)}
        {rooms.data && !rooms.data.length && !Together && (
          <p className="pf-empty">No public Read Together rooms right now. Start one from the reader&apos;s Read Together panel and tick &quot;Public room&quot;.</p>
        )}
        {!signedIn && (
          <p>
            <button type="button" className="link" onClick={() => signInLayer.open()}>
              Sign in
            </button>{" "}
            to show up here and follow other readers.
          </p>
        )}
      </section>
      <section id="soc-popular" className="soc-section" aria-labelledby="soc-popular-h">
        <PopularChart source={popular} catalog={catalog} onOpenTitle={openTitle} />
      </section>
      <section id="soc-rankings" className="soc-section" aria-labelledby="soc-rankings-h">
        <Heading
          id="soc-rankings-h"
          title="Rankings"
          help="Public profiles only. Leave the boards with the setting in Edit profile."
          action={
            <button type="button" className="btn small" onClick={() => openRankings("chapters")}>
              All rankings
            </button>
          }
        />
        <div className="soc-boards">
          {SOCIAL_BOARDS.map((b) => (
            <SocialBoard key={b.id} board={boardOf(b.id)} period={b.period} active={active} tick={tick} signedIn={signedIn} ownName={ownName} />
          ))}
        </div>
      </section>
    </div>
  );
}

function OnlineList({
  source,
  rows,
  recent,
  catalog,
  onOpenTitle,
}: {
  source: Source<unknown> & { retry(): void };
  rows: OnlineRow[];
  recent: OnlineRow[];
  catalog: readonly CatalogSeries[];
  onOpenTitle(s: CatalogSeries | null, title: string): void;
}) {
  if (!source.data && source.error) return failLine("who's online", source.retry);
  if (!source.data) return <div className="soc-skeleton" aria-label="Loading" />;
  const now = Date.now();
  const reading = (r: OnlineRow) => {
    if (!r.reading) return null;
    const s = matchSeries(r.reading, catalog, false);
    return { s, title: s?.title ?? r.reading.title ?? "", cover: s ? thumbCoverUrl(s.coverImage) : "" };
  };
  return (
    <>
      {rows.length ? (
        <ul className="soc-rows">
          {rows.map((r) => {
            const at = reading(r);
            return (
              <li key={r.username}>
                <span className="soc-pic">
                  <Picture url={r.image_url} username={r.username} size={48} />
                  <span className="soc-live" aria-hidden="true" />
                </span>
                <div className="soc-row-main">
                  <button type="button" className="link soc-name" title={`Open ${r.username}'s profile`} onClick={() => openReader(r.username)}>
                    {r.username}
                  </button>
                  {r.friend ? <span className="soc-chip">friend</span> : r.following ? <span className="soc-chip">following</span> : null}
                  {at && at.title ? (
                    <button type="button" className="link" title={`Open ${at.title} in Discover`} onClick={() => onOpenTitle(at.s, at.title)}>
                      Reading {at.title}
                    </button>
                  ) : (
                    <small>Online</small>
                  )}
                </div>
                {at?.cover && <img className="soc-cover" src={at.cover} alt="" />}
              </li>
            );
          })}
        </ul>
      ) : (
        <p className="pf-empty">{recent.length ? "Nobody else is online right now." : "Nobody else is online right now. Check back in a bit."}</p>
      )}
      {!!recent.length && (
        <>
          <h3 className="soc-sub">
            Recently active <span className="pf-sub">· in the last week</span>
          </h3>
          <ul className="soc-rows">
            {recent.map((r) => {
              const at = reading(r);
              return (
                <li key={r.username}>
                  <Picture url={r.image_url} username={r.username} size={34} />
                  <div className="soc-row-main">
                    <button type="button" className="link soc-name" title={`Open ${r.username}'s profile`} onClick={() => openReader(r.username)}>
                      {r.username}
                    </button>
                    <small>Active {relativeTime(r.at ?? now, now)}</small>
                    {at && at.title && <small>Read {at.title}</small>}
                  </div>
                </li>
              );
            })}
          </ul>
        </>
      )}
    </>
  );
}

function PopularChart({ source, catalog, onOpenTitle }: { source: Source<[PopularAnswer, PopularAnswer]> & { retry(): void }; catalog: readonly CatalogSeries[]; onOpenTitle(s: CatalogSeries | null, title: string): void }) {
  let items: PopularItem[] = [];
  let days = 7;
  if (source.data) {
    const [week, month] = source.data;
    const w = mergePopular(week.rows, catalog);
    const m = mergePopular(month.rows, catalog);
    const pick = pickPopular(w, m);
    items = pick === "week" ? w : m;
    days = (pick === "week" ? week.days : month.days) || 7;
  }
  const label = (e: PopularItem, rank: number) => {
    const stats = popularStats(e);
    return `${rank}. ${e.title}${stats ? `, ${stats}` : ""}. Open in Discover`;
  };
  const lead = items[0];
  return (
    <>
      <Heading id="soc-popular-h" title="Popular on Varnel" note={source.data ? <span className="pf-sub">Last {days} days</span> : undefined} help="The series most read and searched on Varnel lately." />
      {!source.data && source.error && failLine("what's popular", source.retry)}
      {!source.data && !source.error && <div className="soc-skeleton" aria-label="Loading" />}
      {source.data && !items.length && <p className="pf-empty">Nothing read on Varnel lately. Read a few chapters and it&apos;ll show up here.</p>}
      {lead && (
        <div className="soc-popular">
          <button type="button" className="soc-lead" aria-label={label(lead, 1)} onClick={() => onOpenTitle(lead.series, lead.title)}>
            {lead.series?.coverImage && <img src={thumbCoverUrl(lead.series.coverImage)} alt="" />}
            <span className="soc-rank">#1</span>
            <strong>{lead.title}</strong>
            <small>{popularStats(lead)}</small>
            <span className="link">Open in Discover</span>
          </button>
          <ol className="soc-ranklist">
            {items.slice(1, 9).map((e, i) => (
              <li key={e.key} className={i < 2 ? "top" : ""}>
                <button type="button" aria-label={label(e, i + 2)} onClick={() => onOpenTitle(e.series, e.title)}>
                  <span className="soc-rank">{i + 2}</span>
                  {e.series?.coverImage && <img className="soc-cover" src={thumbCoverUrl(e.series.coverImage)} alt="" />}
                  <span className="soc-title">{e.title}</span>
                  <span className="soc-rankbar">
                    <span style={{ width: popularBar(e.score, lead.score) }} />
                  </span>
                  <small>{popularStats(e)}</small>
                </button>
              </li>
            ))}
          </ol>
        </div>
      )}
    </>
  );
}

function Medal({ rank }: { rank: number }) {
  return rank <= 3 ? <span className={`soc-medal m${rank}`} aria-hidden="true" /> : null;
}

function SocialBoard({ board, period, active, tick, signedIn, ownName }: { board: Board; period: Period; active: boolean; tick: number; signedIn: boolean; ownName: string }) {
  const src = useSource<RankAnswer>(`board:${board.id}:${period}:${signedIn ? "in" : "out"}`, () => loadBoard(board, period), active, tick);
  const value = (v: number) => counted(v, board.one, board.many);
  const row = (r: { rank: number; name: string; image_url?: string | null; value: number }, you: boolean) => (
    <li key={`${r.rank}-${r.name}`}>
      <span className="soc-rank">{r.rank}</span>
      <Medal rank={r.rank} />
      <Picture url={r.image_url ?? undefined} username={r.name} size={r.rank === 1 ? 40 : 30} />
      <button type="button" className="link soc-name" title={`Open ${r.name}'s profile`} onClick={() => openReader(r.name)}>
        {r.name}
      </button>
      {you && <span className="soc-you">you</span>}
      <small>{value(r.value)}</small>
    </li>
  );
  const foot = src.data ? boardFoot(src.data, ownName, signedIn) : null;
  return (
    <div className="soc-board" aria-label={board.name} role="group">
      <header>
        <BoardIcon board={board} />
        <strong>{board.name}</strong>
        <span className="pf-sub">{period === "month" ? "This month" : "All time"}</span>
        <button type="button" className="link" aria-label={`See all of ${board.name}`} onClick={() => openRankings(board.id)}>
          See all
        </button>
      </header>
      {!src.data && src.error && (
        <p className="soc-fail">
          Couldn&apos;t load it.{" "}
          <button type="button" className="link" onClick={src.retry}>
            Try again
          </button>
        </p>
      )}
      {!src.data && !src.error && <div className="soc-skeleton" aria-label="Loading" />}
      {src.data && !src.data.rows.length && <p className="pf-empty">Nobody&apos;s here yet. Read a little and you could be first.</p>}
      {src.data && !!src.data.rows.length && <ol className="soc-board-rows">{src.data.rows.slice(0, 5).map((r) => row(r, sameName(r.name, ownName)))}</ol>}
      {foot && "row" in foot && (
        <>
          <ol className="soc-board-rows soc-me">{row(foot.row, true)}</ol>
          {foot.pass && <small className="soc-pass">{foot.pass}</small>}
        </>
      )}
      {foot && "text" in foot && src.data?.rows.length !== 0 && foot.text !== "sign-in" && <p className="pf-sub">{foot.text}</p>}
      {foot && "text" in foot && foot.text === "sign-in" && (
        <p className="pf-sub">
          <button type="button" className="link" onClick={() => signInLayer.open()}>
            Sign in
          </button>{" "}
          to see your place.
        </p>
      )}
    </div>
  );
}
