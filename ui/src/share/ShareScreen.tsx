// The Share screen: Receive, Send and History, with the device picture.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ArrowDown, ArrowUp, X } from "lucide-react";
import { InfoTip } from "../components/InfoTip";
import { NewPill } from "../components/NewPill";
import { useScrollView } from "../components/virtualRows";
import { showFolder, useCovers } from "../library";
import { useShell, type ScreenProps } from "../model/context";
import { useSeriesSizes } from "../optimize";
import { useLibraryList } from "../model/library";
import type { SeriesRecord } from "../model/series";
import { createStore, useStore } from "../model/store";
import type { ShareIncoming, SharePeer, ShareSendItem, ShareStatus, ShareTransfer } from "../model/wire";
import {
  cancel,
  clearHistory,
  failText,
  historyStore,
  incoming,
  isTrustedOffer,
  listenShare,
  peers as fetchPeers,
  removeHistory,
  respond,
  running,
  send,
  seriesItems,
  start,
  status,
  stop,
  transfers as fetchTransfers,
  trust,
  trustedStore,
  type HistoryEntry,
} from "./client";
import { pendingSeed, type ShareSeed } from "./notices";
import { CoverPicture, Covers, OfferCard, ProgressRow, Radar, type CoverOf } from "./parts";
import { shareKeys } from "./settings";
import {
  ACTIVE,
  SORTS,
  byteSize,
  clockText,
  countPhrase,
  dayLabel,
  defaultSet,
  inSeries,
  itemNumber,
  itemsBySeries,
  itemsPhrase,
  nameRanks,
  rowWindow,
  sameSeries,
  seriesNames,
  seriesPhrase,
  sortSeries,
  statusLabel,
  type SortKey,
} from "./text";
import "./share.css";

type View = "receive" | "send" | "history";
const TIP =
  "Pass volumes and chapters to your other computers and to the Varnel app on your phone, over your Wi‑Fi. Nothing goes through the internet, and nothing arrives without your OK.";
const DISCOVERY_WARNING =
  "Couldn't start device discovery, so other computers won't find this one. Check that the avahi-daemon service is running, then turn Share off and on. The phone app can still reach it.";

// The Send view's selection lasts while the interface runs.
const selectionStore = createStore<Map<string, ShareSendItem>>(new Map());

const setSel = (f: (m: Map<string, ShareSendItem>) => void) =>
  selectionStore.set((prev) => {
    const m = new Map(prev);
    f(m);
    return m;
  });

// Local covers are asked for every root.
const noSkip = () => false;
// The series rows are this tall (the open one more), and only those near
// the viewport are in the page.
const ROW_HEIGHT = 58;
const OVERSCAN = 6;
const NONE: ShareSendItem[] = [];

// While off, the backend answers with the computer's own name; the name the
// device was given stands.
const merged = (p: ShareStatus, s: ShareStatus): ShareStatus => ({ ...p, ...s, name: (s.running ? s.name : p.name) || s.name || p.name });

const putFirst = <T extends { id: string }>(list: T[], x: T) => [x, ...list.filter((y) => y.id !== x.id)];

export default function ShareScreen({ active }: ScreenProps) {
  const shell = useShell();
  // The seed is given up once applied, so a screen replaced before then
  // still gets it.
  const [seed] = useState<ShareSeed | null>(() => pendingSeed.seed);
  const [view, setView] = useState<View>(seed ? "send" : shareKeys.tab.get());
  const lastMain = useRef<"send" | "receive">(seed ? "send" : shareKeys.tab.get());
  const on = useStore(running);
  const [st, setSt] = useState<ShareStatus>({ running: on, name: shareKeys.name.get() ?? "" });
  const history = useStore(historyStore);
  const trusted = useStore(trustedStore);
  const [peers, setPeers] = useState<SharePeer[]>([]);
  const [offers, setOffers] = useState<ShareIncoming[]>([]);
  const [xfers, setXfers] = useState<ShareTransfer[]>([]);
  const [announce, setAnnounce] = useState("");
  const [toggling, setToggling] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const viewRef = useRef(view);
  viewRef.current = view;

  useEffect(() => {
    let live = true;
    status()
      .then((s) => live && setSt((p) => merged(p, s)))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => setSt((p) => ({ ...p, running: on })), [on]);

  useEffect(() => {
    if (!on) {
      setPeers([]);
      return;
    }
    let live = true;
    const loadPeers = () => void fetchPeers().then((p) => live && setPeers(p), () => {});
    loadPeers();
    const timer = setInterval(loadPeers, 3000);
    void incoming().then((l) => live && setOffers(l), () => {});
    void fetchTransfers().then((l) => live && setXfers([...l].sort((a, b) => b.created - a.created)), () => {});
    const off = listenShare({
      peers: loadPeers,
      offer: (o: ShareIncoming) => {
        if (!live) return;
        // a trusted sender's offer is answered at once, so it shows as receiving, not as a card
        const trusted = isTrustedOffer(o);
        setOffers((l) => putFirst(l, trusted ? { ...o, status: "accepted" } : o));
        if (trusted) return;
        const text = `${o.from?.name ?? ""} wants to send you ${itemsPhrase(o.items)}.`;
        setAnnounce(text);
        if (viewRef.current !== "receive") shell.push(text, "info", 12000, { label: "Review", onClick: () => choose("receive") });
      },
      incoming: (o: ShareIncoming) => live && setOffers((l) => l.map((x) => (x.id === o.id ? o : x))),
      transfer: (t: ShareTransfer) => live && setXfers((l) => putFirst(l, t).sort((a, b) => b.created - a.created)),
    });
    return () => {
      live = false;
      clearInterval(timer);
      off();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- restarts only when sharing turns on or off
  }, [on]);

  const choose = useCallback((v: View) => {
    if (v !== "history") {
      shareKeys.tab.set(v);
      lastMain.current = v;
    }
    setView(v);
  }, []);
  const wasHistory = useRef(view === "history");
  useEffect(() => {
    const is = view === "history";
    if (is !== wasHistory.current) heading.current?.focus();
    wasHistory.current = is;
  }, [view]);

  const turn = async (want: boolean, name?: string) => {
    setToggling(true);
    try {
      const s = want ? await start((name ?? st.name ?? "").trim()) : await stop();
      setSt((p) => merged(p, s));
    } catch (e) {
      shell.push(failText(e), "error");
    } finally {
      setToggling(false);
    }
  };

  const list = useLibraryList();
  const thumbs = useCovers(list, noSkip);
  const byTitle = useMemo(() => {
    const m = new Map<string, SeriesRecord>();
    for (const s of list) if (!m.has(s.title.toLowerCase())) m.set(s.title.toLowerCase(), s);
    return m;
  }, [list]);
  const coverOf: CoverOf = useCallback(
    (series: string) => {
      const s = byTitle.get(series.toLowerCase());
      return (s && (s.coverImage || thumbs.get(s.path))) || null;
    },
    [byTitle, thumbs],
  );

  const pending = offers.filter((o) => o.status === "pending");
  const sending = xfers.filter((t) => ACTIVE.has(t.status));
  const name = st.name || "this device";

  return (
    <div className="share-screen" aria-hidden={!active}>
      <div className="sr-only" aria-live="polite">
        {announce}
      </div>
      {view === "history" ? (
        <header className="share-header">
          <button type="button" className="btn ghost" onClick={() => setView(lastMain.current)}>
            ‹ Back to Share
          </button>
          <h1 ref={heading} tabIndex={-1}>
            History
          </h1>
          <p className="share-dim">Everything you&apos;ve sent and received with Varnel Share.</p>
        </header>
      ) : (
        <header className="share-header">
          <h1 ref={heading} tabIndex={-1}>
            Share
          </h1>
          <InfoTip label="About Share" title="Share" body={TIP} width={320} size={22} below />
          <NewPill feature="share" />
          <div className="share-tabs" role="group" aria-label="Share mode">
            <button type="button" aria-pressed={view === "receive"} onClick={() => choose("receive")}>
              Receive
              {pending.length > 0 && <span className="share-badge" aria-label={`${pending.length} waiting`}>{pending.length}</span>}
            </button>
            <button type="button" aria-pressed={view === "send"} onClick={() => choose("send")}>
              Send
              {sending.length > 0 && <span className="share-badge" aria-label={`${sending.length} sending`}>{sending.length}</span>}
            </button>
          </div>
          <button type="button" className="btn ghost" title="Everything sent and received" onClick={() => setView("history")}>
            History{history.length > 0 ? ` ${history.length}` : ""}
          </button>
        </header>
      )}
      {view === "receive" && (
        <ReceiveView
          st={st}
          setSt={setSt}
          name={name}
          peers={peers}
          offers={offers}
          setOffers={setOffers}
          trusted={trusted}
          toggling={toggling}
          turn={turn}
          coverOf={coverOf}
          heading={heading}
        />
      )}
      {view === "send" && (
        <SendView st={st} peers={peers} xfers={sending} toggling={toggling} turn={turn} coverOf={coverOf} thumbs={thumbs} list={list} seed={seed} active={active} />
      )}
      {view === "history" && <HistoryView history={history} coverOf={coverOf} />}
    </div>
  );
}

function OnOff({ on, busy, turn, disabled, title }: { on: boolean; busy: boolean; turn: (want: boolean) => void; disabled?: boolean; title?: string }) {
  return (
    <button type="button" className={`btn${on ? "" : " primary"}`} disabled={busy || disabled} title={title} onClick={() => turn(!on)}>
      {on ? (busy ? "Turning off…" : "Turn off Share") : busy ? "Turning on…" : "Turn on Share"}
    </button>
  );
}

function ReceiveView({
  st,
  setSt,
  name,
  peers,
  offers,
  setOffers,
  trusted,
  toggling,
  turn,
  coverOf,
  heading,
}: {
  st: ShareStatus;
  setSt: (f: (p: ShareStatus) => ShareStatus) => void;
  name: string;
  peers: SharePeer[];
  offers: ShareIncoming[];
  setOffers: (f: (l: ShareIncoming[]) => ShareIncoming[]) => void;
  trusted: Record<string, string>;
  toggling: boolean;
  turn: (want: boolean, name?: string) => Promise<void>;
  coverOf: CoverOf;
  heading: React.RefObject<HTMLHeadingElement | null>;
}) {
  const shell = useShell();
  const [renaming, setRenaming] = useState(false);
  const renameBtn = useRef<HTMLButtonElement>(null);
  const cards = useRef<HTMLDivElement>(null);
  const on = st.running;

  const finishRename = async (value: string) => {
    setRenaming(false);
    const next = value.trim();
    if (next && next !== (st.name ?? "")) {
      if (on) await turn(true, next);
      else {
        shareKeys.name.set(next);
        setSt((p) => ({ ...p, name: next }));
      }
    }
    requestAnimationFrame(() => renameBtn.current?.focus());
  };

  const nameLine = (
    <div className="share-name-line">
      {on ? "Visible as " : "Will appear as "}
      {renaming ? (
        <input
          autoFocus
          aria-label="Device name"
          maxLength={60}
          defaultValue={st.name ?? ""}
          onBlur={(e) => void finishRename(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
        />
      ) : (
        <strong>{name}</strong>
      )}{" "}
      <button ref={renameBtn} type="button" className="btn small ghost" onClick={() => setRenaming(true)}>
        Rename
      </button>
    </div>
  );

  const answer = async (o: ShareIncoming, accept: boolean, always: boolean) => {
    const pendingBefore = offers.filter((x) => x.status === "pending");
    const at = pendingBefore.findIndex((x) => x.id === o.id);
    try {
      if (accept && always) trust(o.from.id, o.from.name, true, o.peer_fp ?? "");
      const next = await respond(o.id, accept);
      setOffers((l) => l.map((x) => (x.id === o.id ? next : x)));
      requestAnimationFrame(() => {
        const nextCard = cards.current?.querySelectorAll<HTMLButtonElement>(".share-offer button")[0];
        if (nextCard && pendingBefore.length > 1 && at >= 0) nextCard.focus();
        else heading.current?.focus();
      });
    } catch (e) {
      shell.push(failText(e), "error");
    }
  };

  const trustedChips = Object.keys(trusted).length > 0 && (
    <section className="share-trusted">
      <h3>Always accepted from</h3>
      {Object.entries(trusted).map(([id, n]) => (
        <span key={id} className="share-chip">
          {n}
          <button type="button" aria-label={`Stop auto-accepting from ${n}`} onClick={() => trust(id, "", false)}>
            <X size={12} aria-hidden />
          </button>
        </span>
      ))}
    </section>
  );

  if (!on)
    return (
      <div className="share-body share-off">
        <Radar me={st.name ?? ""} platform={st.platform} peers={[]} live={false} compact />
        <h2>Get volumes from your other devices</h2>
        <p>Turn Share on and your other computers, and Varnel on your phone, can find this one on your Wi‑Fi. Nothing arrives without your OK.</p>
        <OnOff on={false} busy={toggling} turn={(w) => void turn(w, st.name)} />
        {nameLine}
        {trustedChips}
      </div>
    );

  const pending = offers.filter((o) => o.status === "pending");
  const receiving = offers.filter((o) => o.status === "accepted");
  return (
    <div className="share-body share-columns">
      <section>
        <Radar me={st.name ?? ""} platform={st.platform} peers={peers} live />
        {nameLine}
        {/* without discovery nothing is being looked for: the warning below says so */}
        {(peers.length > 0 || st.discovery !== false) && (
          <p>
            {peers.length
              ? `${countPhrase(peers.length, "device")} nearby. Keep this open, or work elsewhere: you'll be asked before anything arrives.`
              : "Looking for other Varnel devices on this Wi‑Fi…"}
          </p>
        )}
        <OnOff on busy={toggling} turn={(w) => void turn(w)} />
        {st.discovery === false && <p className="share-warn">{DISCOVERY_WARNING}</p>}
      </section>
      <section ref={cards}>
        <h2>Waiting for your answer</h2>
        {pending.length === 0 ? (
          <div className="share-empty">
            <strong>Nothing waiting</strong>
            <p>When another device sends you something, it shows up here first.</p>
          </div>
        ) : (
          pending.map((o) => <OfferCard key={o.id} offer={o} coverOf={coverOf} answer={(a, al) => void answer(o, a, al)} />)
        )}
        {receiving.length > 0 && (
          <>
            <h2>Receiving</h2>
            {receiving.map((o) => (
              <ProgressRow
                key={o.id}
                dir="in"
                title={`From ${o.from?.name ?? ""}`}
                status={statusLabel(o.status)}
                detail={`${o.received.length} of ${o.items.length - o.skipped.length}`}
                bytes={o.bytes}
                total={o.total}
                onCancel={() => void cancel(o.id).catch((e) => shell.push(failText(e), "error"))}
              />
            ))}
          </>
        )}
        {trustedChips}
      </section>
    </div>
  );
}

type Loaded = Map<string, ShareSendItem[] | "loading">;

function SendView({
  st,
  peers,
  xfers,
  toggling,
  turn,
  coverOf,
  thumbs,
  list,
  seed,
  active,
}: {
  st: ShareStatus;
  peers: SharePeer[];
  xfers: ShareTransfer[];
  toggling: boolean;
  turn: (want: boolean) => Promise<void>;
  coverOf: CoverOf;
  thumbs: ReadonlyMap<string, string>;
  list: SeriesRecord[];
  seed: ShareSeed | null;
  active: boolean;
}) {
  const shell = useShell();
  const selection = useStore(selectionStore);
  const [loaded, setLoaded] = useState<Loaded>(new Map());
  const loadedRef = useRef(loaded);
  loadedRef.current = loaded;
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<SortKey>(shareKeys.sort.get());
  const [reversed, setReversed] = useState(shareKeys.sortReversed.get());
  const [onlySelected, setOnlySelected] = useState(false);
  const [open, setOpen] = useState<string | null>(null);
  const [sendingNow, setSendingNow] = useState(false);
  const on = st.running;
  const sizes = useSeriesSizes(list, active);

  const load = useCallback(
    async (s: SeriesRecord): Promise<ShareSendItem[]> => {
      const have = loadedRef.current.get(s.path);
      if (Array.isArray(have)) return have;
      setLoaded((m) => new Map(m).set(s.path, "loading"));
      let items: ShareSendItem[] = [];
      try {
        items = await seriesItems(s.path, s.title);
      } catch (e) {
        shell.push(failText(e), "error");
      }
      setLoaded((m) => new Map(m).set(s.path, items));
      return items;
    },
    [shell],
  );

  // A seed starts from an empty selection, with the picked items, once the
  // library lists its series.
  const seedUsed = useRef(false);
  useEffect(() => {
    if (!seed || seedUsed.current) return;
    const s = list.find((e) => e.path === seed.path);
    if (!s) return;
    seedUsed.current = true;
    if (pendingSeed.seed === seed) pendingSeed.seed = null;
    selectionStore.set(new Map());
    void load(s).then((items) => {
      const kind = seed.kind ?? "volume";
      const nums = seed.nums ?? [];
      const picked = nums.length ? items.filter((i) => i.kind === kind && nums.includes(itemNumber(i.label || i.name, kind) ?? NaN)) : [];
      const chosen = picked.length ? picked : defaultSet(items);
      selectionStore.set(new Map(chosen.map((i) => [i.path, i])));
      if (picked.length) setOpen(s.path);
    });
  }, [seed, list, load]);

  // Made once per list: the name order, lower-cased titles and paths.
  const ranks = useMemo(() => nameRanks(list), [list]);
  const lowered = useMemo(() => new Map(list.map((s) => [s.path, s.title.toLowerCase()])), [list]);
  const paths = useMemo(() => new Set(list.map((s) => s.path)), [list]);
  const bySeries = useMemo(() => itemsBySeries(selection.values(), paths), [selection, paths]);
  const selFilter = onlySelected ? bySeries : null;
  const q = query.trim().toLowerCase();

  const listed = useMemo(() => {
    let l = sortSeries(q ? list.filter((s) => lowered.get(s.path)?.includes(q)) : list, sort, reversed, sizes, undefined, ranks);
    if (selFilter) l = l.filter((s) => selFilter.has(s.path));
    if (seed) {
      const i = l.findIndex((s) => s.path === seed.path);
      if (i > 0) l = [l[i], ...l.slice(0, i), ...l.slice(i + 1)];
    }
    return l.slice(0, 300);
  }, [list, lowered, ranks, q, sort, reversed, sizes, selFilter, seed]);
  // The same rows keep the same list, so nothing below repaints for them.
  const lastListed = useRef(listed);
  const shown = sameSeries(lastListed.current, listed) ? lastListed.current : listed;
  lastListed.current = shown;
  const listRef = useRef<HTMLUListElement>(null);
  const win = useRowWindow(listRef, shown.length, open === null ? -1 : shown.findIndex((s) => s.path === open));

  const tick = async (s: SeriesRecord, checked: boolean) => {
    if (!checked) return setSel((m) => [...m.keys()].forEach((k) => inSeries(k, s.path) && m.delete(k)));
    const items = await load(s);
    if (!items.length) return void shell.push(`${s.title} has nothing on disk to send.`, "info");
    setSel((m) => defaultSet(items).forEach((i) => m.set(i.path, i)));
  };

  const openRow = (s: SeriesRecord) => {
    const next = open === s.path ? null : s.path;
    setOpen(next);
    if (next) void load(s);
  };
  // The rows get callbacks that never change, so a row repaints only for its own data.
  const rowActs = useRef({ tick, open: openRow });
  rowActs.current = { tick, open: openRow };
  const onTick = useCallback((s: SeriesRecord, checked: boolean) => void rowActs.current.tick(s, checked), []);
  const onOpen = useCallback((s: SeriesRecord) => rowActs.current.open(s), []);

  const sel = [...selection.values()];
  const sendTo = async (p: SharePeer) => {
    if (!sel.length) return void shell.push("Select what to send first.", "info");
    setSendingNow(true);
    try {
      await send(p.id, sel);
      shell.push(p.pull ? `Ready for ${p.name}. Open Varnel on it to accept.` : `Asked ${p.name} to accept ${itemsPhrase(sel)}.`, "success");
      selectionStore.set(new Map());
    } catch (e) {
      shell.push(failText(e), "error");
    } finally {
      setSendingNow(false);
    }
  };

  const dirs = SORTS.find((s) => s.key === sort)!.dirs;
  const [cur, other] = reversed ? [dirs[1], dirs[0]] : [dirs[0], dirs[1]];
  const selBytes = sel.reduce((n, i) => n + i.size, 0);
  const busyPeer = (id: string) => xfers.some((t) => t.peer === id);

  return (
    <div className="share-body share-columns">
      <section className="share-picker">
        <h2>1 · What to send</h2>
        <div className="share-tools">
          <input type="search" placeholder="Search your library" aria-label="Search your library" value={query} onChange={(e) => setQuery(e.target.value)} />
          <select
            aria-label="Sort series by"
            value={sort}
            onChange={(e) => {
              const v = e.target.value as SortKey;
              setSort(v);
              shareKeys.sort.set(v);
            }}
          >
            {SORTS.map((s) => (
              <option key={s.key} value={s.key}>
                {s.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="btn small"
            aria-label={`Order: ${cur}. Switch to ${other}`}
            title={`${cur} · click for ${other}`}
            onClick={() => {
              setReversed(!reversed);
              shareKeys.sortReversed.set(!reversed);
            }}
          >
            {cur}
          </button>
          <button
            type="button"
            className="btn small"
            aria-pressed={onlySelected}
            disabled={!onlySelected && bySeries.size === 0}
            onClick={() => setOnlySelected(!onlySelected)}
          >
            Selected {bySeries.size}
          </button>
        </div>
        {shown.length === 0 && <p className="share-dim">{onlySelected ? "Nothing selected yet." : "No series match."}</p>}
        <ul className="share-series" ref={listRef} style={{ paddingTop: win.before, paddingBottom: win.after }}>
          {shown.slice(win.first, win.last).map((s) => (
            <SeriesRow
              key={s.path}
              s={s}
              mine={bySeries.get(s.path) ?? NONE}
              items={loaded.get(s.path)}
              size={sizes.get(s.path)}
              cover={s.coverImage || thumbs.get(s.path) || null}
              open={open === s.path}
              selection={open === s.path ? selection : null}
              onOpen={onOpen}
              onTick={onTick}
            />
          ))}
        </ul>
        {sel.length === 0 && <p className="share-dim">Select one or more series, or open one to choose single volumes.</p>}
      </section>
      <section>
        <h2>2 · Choose a device</h2>
        <Radar
          me={st.name ?? ""}
          platform={st.platform}
          peers={on ? peers : []}
          live={on}
          compact={!on}
          pick={(p) => void sendTo(p)}
          busy={busyPeer}
          disabled={sendingNow}
          hint={sel.length ? undefined : "Select what to send first"}
        />
        {on ? (
          <>
            <p>
              {peers.length
                ? sel.length
                  ? `Choose a device to send ${itemsPhrase(sel)}.`
                  : "Select what to send, then choose a device."
                : "Looking for devices… Open Varnel on your other computer or phone, on the same Wi‑Fi, and turn Share on there too."}
            </p>
            <OnOff
              on
              busy={toggling}
              turn={(w) => void turn(w)}
              disabled={xfers.length > 0}
              title={xfers.length > 0 ? "Wait for the transfer to finish, or cancel it first" : "Stop being visible to your other devices"}
            />
          </>
        ) : (
          <>
            <h3>Share is off</h3>
            <p>Turn it on to find your other computers and your phone on this Wi‑Fi.</p>
            {sel.length === 0 && <OnOff on={false} busy={toggling} turn={(w) => void turn(w)} />}
          </>
        )}
        {xfers.map((t) => (
          <ProgressRow
            key={t.id}
            dir="out"
            title={`To ${t.peer_name}`}
            status={statusLabel(t.status)}
            detail={t.status === "sending" && t.current ? t.current : `${itemsPhrase(t.items)} · ${t.done} of ${t.count}`}
            bytes={t.bytes}
            total={t.total}
            onCancel={() => void cancel(t.id).catch((e) => shell.push(failText(e), "error"))}
          />
        ))}
      </section>
      {sel.length > 0 && (
        <div className="share-selbar" role="region" aria-label="Selected to send">
          <Covers names={seriesNames(sel)} coverOf={coverOf} max={4} count={false} />
          <span>{[itemsPhrase(sel), byteSize(selBytes)].filter(Boolean).join(" · ")}</span>
          <button type="button" className="btn small ghost" onClick={() => selectionStore.set(new Map())}>
            Clear all
          </button>
          {seriesNames(sel).map((n) => (
            <span key={n} className="share-chip">
              {n} {sel.filter((i) => i.series === n).length}
              <button type="button" aria-label={`Remove ${n}`} onClick={() => setSel((m) => [...m].forEach(([k, i]) => i.series === n && m.delete(k)))}>
                ×
              </button>
            </span>
          ))}
          <span className="share-selbar-end">
            {on ? (
              sendingNow ? "Sending…" : peers.length ? "Now choose a device" : "Looking for devices…"
            ) : (
              <OnOff on={false} busy={toggling} turn={(w) => void turn(w)} />
            )}
          </span>
        </div>
      )}
    </div>
  );
}

// The rows of the list near the viewport of the scrolling screen around it;
// the open row's height is read from the page.
function useRowWindow(list: React.RefObject<HTMLUListElement | null>, rows: number, open: number) {
  const extra = useRef(0);
  const [, remeasured] = useState(0);
  const screen = useCallback(() => list.current?.closest<HTMLElement>(".share-screen") ?? null, [list]);
  const watched = useCallback(() => [list.current], [list]);
  const read = useCallback(
    (s: HTMLElement) => {
      const l = list.current;
      if (!l) return null;
      const openRow = l.querySelector<HTMLElement>(":scope > li.open");
      const more = openRow ? Math.max(0, openRow.offsetHeight - ROW_HEIGHT) : extra.current;
      if (more !== extra.current) {
        extra.current = more;
        remeasured((n) => n + 1);
      }
      // whole rows only, so scrolling within a row changes nothing
      const top = Math.floor((s.getBoundingClientRect().top - l.getBoundingClientRect().top) / ROW_HEIGHT) * ROW_HEIGHT;
      return { top, viewport: s.clientHeight };
    },
    [list],
  );
  const [view, measure] = useScrollView(screen, read, { top: 0, viewport: 900 }, { watched });
  // the open row's height is read again after each change of the rows
  useLayoutEffect(() => measure(), [measure, rows, open]);
  return rowWindow({ ...view, rows, height: ROW_HEIGHT, open, extra: extra.current, overscan: OVERSCAN });
}

const SeriesRow = memo(function SeriesRow({
  s,
  mine,
  items,
  size,
  cover,
  open,
  selection,
  onOpen,
  onTick,
}: {
  s: SeriesRecord;
  mine: ShareSendItem[];
  items: ShareSendItem[] | "loading" | undefined;
  size: number | undefined;
  cover: string | null;
  open: boolean;
  selection: Map<string, ShareSendItem> | null;
  onOpen: (s: SeriesRecord) => void;
  onTick: (s: SeriesRecord, checked: boolean) => void;
}) {
  const def = Array.isArray(items) ? defaultSet(items).length : 0;
  const line = mine.length
    ? [itemsPhrase(mine), byteSize(mine.reduce((n, i) => n + i.size, 0))].filter(Boolean).join(" · ")
    : [s.vols && !s.volumesEstimated ? countPhrase(s.vols, "vol") : countPhrase(s.chapters ?? 0, "ch", "ch"), size ? byteSize(size) : ""]
        .filter(Boolean)
        .join(" · ");
  return (
    <li className={open ? "open" : ""}>
      <div className="share-series-row" onClick={() => onOpen(s)}>
        <input
          type="checkbox"
          aria-label={`Send ${s.title}`}
          checked={mine.length > 0}
          ref={(el) => {
            if (el) el.indeterminate = Array.isArray(items) && mine.length > 0 && mine.length < def;
          }}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => onTick(s, e.target.checked)}
        />
        <span className="share-covers">
          <CoverPicture url={cover} title={s.title} />
        </span>
        <span className="share-series-title">{s.title}</span>
        <span className="share-dim">{line}</span>
      </div>
      {open && selection && <SeriesItems items={items} selection={selection} setSel={setSel} />}
    </li>
  );
});

function SeriesItems({
  items,
  selection,
  setSel,
}: {
  items: ShareSendItem[] | "loading" | undefined;
  selection: Map<string, ShareSendItem>;
  setSel: (f: (m: Map<string, ShareSendItem>) => void) => void;
}) {
  if (items === undefined || items === "loading") return <p className="share-dim">Reading the series…</p>;
  if (!items.length) return <p className="share-dim">Nothing on disk to send.</p>;
  const groups: [string, ShareSendItem[]][] = [
    ["Volumes", items.filter((i) => i.kind === "volume")],
    ["Chapters", items.filter((i) => i.kind !== "volume")],
  ];
  return (
    <div className="share-items">
      {groups
        .filter(([, g]) => g.length)
        .map(([title, g]) => {
          const all = g.every((i) => selection.has(i.path));
          return (
            <fieldset key={title}>
              <label className="share-check group">
                <input type="checkbox" checked={all} onChange={() => setSel((m) => g.forEach((i) => (all ? m.delete(i.path) : m.set(i.path, i))))} />
                {title} · {g.length}
              </label>
              {g.map((i) => (
                <label key={i.path} className="share-check">
                  <input type="checkbox" checked={selection.has(i.path)} onChange={(e) => setSel((m) => (e.target.checked ? m.set(i.path, i) : m.delete(i.path)))} />
                  {i.label || i.name} <span className="share-dim">{byteSize(i.size)}</span>
                </label>
              ))}
            </fieldset>
          );
        })}
    </div>
  );
}

const HISTORY_STATUS: Record<string, [string, string]> = {
  declined: ["Declined", "dim"],
  cancelled: ["Cancelled", "dim"],
  failed: ["Failed", "danger"],
};

function HistoryView({ history, coverOf }: { history: HistoryEntry[]; coverOf: CoverOf }) {
  const shell = useShell();
  const [filter, setFilter] = useState<"all" | "received" | "sent">("all");
  const [unfolded, setUnfolded] = useState<string | null>(null);
  const shown = history.filter((e) => filter === "all" || e.dir === filter);
  const count = (f: "all" | "received" | "sent") => history.filter((e) => f === "all" || e.dir === f).length;
  const now = Date.now();
  const days: [string, HistoryEntry[]][] = [];
  for (const e of shown) {
    const d = dayLabel(e.at, now);
    if (days.length && days[days.length - 1][0] === d) days[days.length - 1][1].push(e);
    else days.push([d, [e]]);
  }
  const clear = async () => {
    const ok = await shell.askConfirm({
      title: "Clear Share history?",
      body: "This only forgets the list. Nothing you sent or received is deleted.",
      okLabel: "Clear history",
      cancelLabel: "Keep",
    });
    if (ok) clearHistory();
  };
  return (
    <div className="share-body share-history">
      <div className="share-filters">
        {(
          [
            ["all", "All"],
            ["received", "Received"],
            ["sent", "Sent"],
          ] as const
        ).map(([f, label]) => (
          <button key={f} type="button" className="btn small" aria-pressed={filter === f} onClick={() => setFilter(f)}>
            {label} {count(f)}
          </button>
        ))}
        {history.length > 0 && (
          <button type="button" className="btn small ghost" onClick={() => void clear()}>
            Clear history
          </button>
        )}
      </div>
      {shown.length === 0 && (
        <p className="share-dim">
          {filter === "sent" ? "Nothing sent yet." : filter === "received" ? "Nothing received yet." : "What you send and receive with Varnel Share will be listed here."}
        </p>
      )}
      {days.map(([day, entries]) => (
        <section key={day}>
          <h3>{day}</h3>
          {entries.map((e) => {
            const [label, tone] = e.status === "done" ? [e.dir === "sent" ? "Sent" : "Received", "ok"] : (HISTORY_STATUS[e.status] ?? [e.status, ""]);
            const dev = e.device?.name || "a device";
            const extra = e.dir === "received" && e.status === "done" && e.skipped ? ` · ${e.skipped} already in your library` : "";
            return (
              <div key={e.id} className="share-entry">
                <button type="button" className="share-entry-row" aria-expanded={unfolded === e.id} onClick={() => setUnfolded(unfolded === e.id ? null : e.id)}>
                  <Covers names={seriesNames(e.items)} coverOf={coverOf} max={3} count={false} />
                  {e.dir === "sent" ? <ArrowUp size={14} aria-hidden /> : <ArrowDown size={14} aria-hidden />}
                  <span className="share-entry-text">
                    <strong>
                      {itemsPhrase(e.items)} {e.dir === "sent" ? "to" : "from"} {dev}
                    </strong>
                    <span className="share-dim">
                      {[seriesPhrase(e.items), byteSize(e.total)].filter(Boolean).join(" · ")}
                      {extra}
                    </span>
                  </span>
                  <span className={`share-status ${tone}`}>{label}</span>
                  <span className="share-dim">{clockText(e.at)}</span>
                </button>
                {unfolded === e.id && (
                  <div className="share-entry-more">
                    {e.error && <p className="share-danger">{e.error}</p>}
                    <ul>
                      {e.items.map((i, k) => (
                        <li key={k}>
                          {i.name} <span className="share-dim">{byteSize(i.size)}</span>
                        </li>
                      ))}
                    </ul>
                    {e.folders.length > 0 && (
                      <button type="button" className="btn small" onClick={() => void showFolder(e.folders[0], shell)}>
                        Show in folder
                      </button>
                    )}
                    <button type="button" className="btn small ghost" onClick={() => removeHistory(e.id)}>
                      Remove from history
                    </button>
                  </div>
                )}
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}
