// Read Together on the Social screen: join by code, rejoin the saved room,
// start a room on a recent series or any other, and the listed public rooms.
import { useEffect, useMemo, useRef, useState } from "react";
import { findByTitle, normalizeTitle, useCatalog } from "../catalog";
import { useShell } from "../model/context";
import { useCovers } from "../library";
import { useLibraryList } from "../model/library";
import { recentProgress } from "../model/progress";
import type { SeriesRecord } from "../model/series";
import { cleanCode } from "./text";
import { joinByCode, joinPublicRoom, startOnSeries, type EntryShell } from "./entry";
import { savedSeat, type PublicRoom } from "./relay";
import type { TogetherSeat } from "./session";
import "./together.css";

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const coverOf = (s: Pick<SeriesRecord, "coverImage" | "coverFallback">) => s.coverImage || s.coverFallback || "";
const noSkip = () => false;

function SeriesCover({ src, title, w, h }: { src: string; title: string; w: number; h: number }) {
  const [bad, setBad] = useState(false);
  return src && !bad ? (
    <img className="together-cover" src={src} alt="" width={w} height={h} onError={() => setBad(true)} />
  ) : (
    <span className="together-cover" aria-hidden="true" style={{ width: w, height: h }}>
      {(title[0] ?? "").toUpperCase()}
    </span>
  );
}

export function TogetherSocialSection({ rooms }: { rooms: PublicRoom[] | null }) {
  const shell: EntryShell = useShell();
  const library = useLibraryList();
  // the library's own cover of a series without a catalog one
  const thumbs = useCovers(library, noSkip);
  const [code, setCode] = useState("");
  const [joining, setJoining] = useState(false);
  const [failure, setFailure] = useState("");
  const [seat, setSeat] = useState<TogetherSeat | null>(null);
  const [picker, setPicker] = useState(false);
  useEffect(() => {
    let live = true;
    void savedSeat().then((s) => live && setSeat(s));
    return () => {
      live = false;
    };
  }, []);
  const join = async (c: string) => {
    setJoining(true);
    setFailure("");
    const msg = await joinByCode(shell, c);
    setJoining(false);
    setFailure(msg);
  };
  const recent = useMemo(() => {
    const byKey = new Map(library.map((s) => [normalizeTitle(s.title), s]));
    const out: SeriesRecord[] = [];
    for (const r of recentProgress()) {
      const s = byKey.get(normalizeTitle(r.title));
      if (s && !out.includes(s)) out.push(s);
    }
    return out.slice(0, library.length ? 5 : 6);
  }, [library]);
  const jumpRooms = () => document.getElementById("soc-rooms")?.scrollIntoView({ behavior: "smooth" });
  return (
    <>
      <div className="together-social">
        <p>Read a volume with friends, each from your own library: the host turns the pages for everyone, with a chat beside them. Joining is free.</p>
        <div className="together-social-cols">
          <div>
            <h3>Join a friend's room</h3>
            <p>Type the code the host sent you. You don't need the series open.</p>
            <form
              onSubmit={(e) => {
                e.preventDefault();
                if (code) void join(code);
              }}
            >
              <input aria-label="Room code" placeholder="ABC123" value={code} onChange={(e) => setCode(cleanCode(e.target.value).slice(0, 8))} />
              <button type="submit" className="btn primary" disabled={!code || joining}>
                {joining ? "Joining…" : "Join room"}
              </button>
            </form>
            {failure && (
              <p className="together-error" role="alert">
                {failure}
              </p>
            )}
            {seat && (
              <p>
                Your room {seat.code}{" "}
                <button type="button" className="btn small" disabled={joining} onClick={() => void join(seat.code)}>
                  Rejoin
                </button>
              </p>
            )}
            <ol className="together-steps">
              <li>The host picks a volume</li>
              <li>Friends join with the code</li>
              <li>Pages turn for everyone</li>
            </ol>
            {rooms && rooms.length === 0 && <p>No public rooms right now. Make yours public from its settings and anyone here can join.</p>}
            {rooms && rooms.length > 0 && (
              <button type="button" className="link" onClick={jumpRooms}>
                {counted(rooms.length, "public room", "public rooms")} open now
              </button>
            )}
          </div>
          <div>
            <h3>Start a room</h3>
            <p>Pick one you've been reading. You get a code to send your friends.</p>
            {library.length === 0 ? (
              <p>Add a series to your library to start a room on it.</p>
            ) : (
              <div className="together-social-tiles">
                {recent.map((s) => (
                  <button key={s.path} type="button" aria-label={`Start a room on ${s.title}`} title={s.title} onClick={() => startOnSeries(shell, s.title)}>
                    <SeriesCover src={coverOf(s) || thumbs.get(s.path) || ""} title={s.title} w={72} h={102} />
                  </button>
                ))}
                <button type="button" className="together-social-other" onClick={() => setPicker(true)}>
                  Another series
                </button>
              </div>
            )}
          </div>
        </div>
        {picker && <SeriesPicker library={library} close={() => setPicker(false)} start={(t) => startOnSeries(shell, t)} />}
      </div>
      {rooms && rooms.length > 0 && <PublicRooms rooms={rooms} shell={shell} library={library} />}
    </>
  );
}

// "Start a room on another series": the library by title, filtered by title key.
function SeriesPicker({ library, close, start }: { library: SeriesRecord[]; close: () => void; start: (title: string) => void }) {
  const [q, setQ] = useState("");
  const [at, setAt] = useState(0);
  const box = useRef<HTMLDivElement | null>(null);
  const key = normalizeTitle(q);
  const rows = useMemo(
    () =>
      [...library]
        .sort((a, b) => a.title.localeCompare(b.title))
        .filter((s) => !key || normalizeTitle(s.title).includes(key))
        .slice(0, 60),
    [library, key],
  );
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) close();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [close]);
  const pick = (s: SeriesRecord | undefined) => {
    if (!s) return;
    close();
    start(s.title);
  };
  return (
    <div className="together-picker" ref={box} role="dialog" aria-label="Start a room on another series">
      <h4>Start a room on another series</h4>
      <input
        autoFocus
        aria-label="Search your library"
        placeholder={`Search ${library.length} series`}
        value={q}
        onChange={(e) => {
          setQ(e.target.value);
          setAt(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setAt((i) => Math.min(rows.length - 1, i + 1));
          else if (e.key === "ArrowUp") setAt((i) => Math.max(0, i - 1));
          else if (e.key === "Enter") pick(rows[at]);
          else if (e.key === "Escape") close();
          else return;
          e.preventDefault();
        }}
      />
      {rows.length === 0 ? (
        <p>No series in your library matches “{q}”.</p>
      ) : (
        <ul>
          {rows.map((s, i) => (
            <li key={s.path} className={i === at ? "on" : undefined} onMouseEnter={() => setAt(i)}>
              <SeriesCover src={coverOf(s)} title={s.title} w={24} h={34} />
              <span>{s.title}</span>
              <button type="button" className="btn small" onClick={() => pick(s)}>
                Start room
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function PublicRooms({ rooms, shell, library }: { rooms: PublicRoom[]; shell: EntryShell; library: SeriesRecord[] }) {
  const catalog = useCatalog();
  return (
    <section id="soc-rooms" className="together-rooms" aria-label="Public rooms">
      <h3>Public rooms</h3>
      <p>
        Read Together rooms their host listed. Anyone can join, and joining is free. Rooms read from your own library: a series you don't have opens in Discover, and the room
        offers a Join button once it's in.
      </p>
      <ul>
        {rooms.map((r) => {
          const cat = r.series ? findByTitle(r.series, catalog) : null;
          const title = cat?.title || r.series || "A series not picked yet";
          const owned = !!r.series && library.some((s) => normalizeTitle(s.title) === normalizeTitle(r.series));
          const hostName = r.host?.name || "The host";
          return (
            <li key={r.code}>
              <SeriesCover src={String(cat?.coverImage ?? "")} title={title} w={40} h={57} />
              <div>
                <strong>{title}</strong>
                <small>{r.lobby ? "In the lobby, about to start" : r.label || "Reading"}</small>
                <small>
                  {hostName} hosts · {counted(r.members ?? 0, "reader", "readers")}
                </small>
              </div>
              {r.series &&
                (owned ? (
                  <button type="button" className="btn primary" aria-label={`Join ${hostName}'s room reading ${title}`} onClick={() => joinPublicRoom(shell, r)}>
                    Join room
                  </button>
                ) : (
                  <span>
                    <small>Not in your library</small>
                    <button type="button" className="btn" aria-label={`Get ${title} to join ${hostName}'s room`} onClick={() => joinPublicRoom(shell, r)}>
                      Get it to join
                    </button>
                  </span>
                ))}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
