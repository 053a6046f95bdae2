// The send and import dialog of one site: loading with progress, the review
// of every change with tick boxes, and the outcome.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { STATUSES } from "../catalog";
import { plural } from "../components/plural";
import { useModalFocus } from "../components/modal";
import type { SiteId } from "./contract";
import { STATUS_LABELS } from "./contract";
import { trackingStore } from "./instance";
import { progressLabel, syncFor, type ImportListRow, type ImportPlan, type ImportProgressRow, type ImportStatusRow, type SendPreview, type SendRow, type SyncProgress } from "./sync";
import { TrackerMark } from "./TrackerMark";

export type SyncMode = "push" | "pull";

const collectionLabel = (s: string | null) => STATUSES.find((x) => x.key === s)?.label ?? s ?? "";

const GUESS_TIP = "This series' file names carry no chapter numbers, so Varnel counted its files. Check the number before applying.";
const loose = (t: string) => t.toLowerCase().replace(/[^a-z0-9]/g, "");
const progressText = (p: { progress?: number; volumes?: number } | null | undefined) => progressLabel(p?.progress ?? 0, p?.volumes ?? 0) || "—";

type Loaded = { mode: "push"; preview: SendPreview } | { mode: "pull"; plan: ImportPlan };
type Outcome = { kind: "sent"; sent: number; ticked: number; error: string } | { kind: "imported"; moved: number; statuses: number; lists: number };

// Keys of ticked rows: "<group>:<index>".
function initialTicks(data: Loaded): Set<string> {
  const on = new Set<string>();
  if (data.mode === "push") {
    for (const g of ["forward", "complete", "new"] as const) groupRows(data.preview, g).forEach((r, i) => (g !== "new" || !r.estimated) && on.add(`${g}:${i}`));
  } else {
    data.plan.progress.forEach((r, i) => !r.estimated && on.add(`progress:${i}`));
    data.plan.statuses.forEach((r, i) => r.from == null && on.add(`statuses:${i}`));
    data.plan.lists.forEach((_, i) => on.add(`lists:${i}`));
  }
  return on;
}

const groupRows = (p: SendPreview, kind: SendRow["kind"]) => p.rows.filter((r) => r.kind === kind);

// Escape is the opener's: it closes this dialog only while `onBusy` last said false.
export function SyncDialog({ site, mode, onClose, onBusy }: { site: SiteId; mode: SyncMode; onClose: () => void; onBusy?: (busy: boolean) => void }) {
  const store = trackingStore();
  const client = store.clients.get(site);
  const name = client?.name ?? site;
  const [progress, setProgress] = useState<SyncProgress | null>(null);
  const [stage, setStage] = useState<"loading" | "review" | "working" | "done" | "failed">("loading");
  const [data, setData] = useState<Loaded | null>(null);
  const [failure, setFailure] = useState("");
  const [ticks, setTicks] = useState<Set<string>>(new Set());
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const alive = useRef(true);
  const ref = useRef<HTMLDivElement>(null);
  const busy = stage === "loading" || stage === "working";
  const close = () => {
    if (!busy) onClose();
  };
  useModalFocus(ref);
  useEffect(() => onBusy?.(busy), [busy, onBusy]);

  useEffect(() => {
    alive.current = true;
    // Each load answers only its own run of this effect.
    let live = true;
    const sync = syncFor(store);
    const report = (p: SyncProgress) => live && setProgress(p);
    const load = async (): Promise<Loaded> => {
      if (mode === "push") return { mode, preview: await sync.compareForSend(site, report) };
      report({ phase: "list", done: 0, total: 0 });
      const list = await store.refreshList(site, { force: true });
      return { mode, plan: await sync.planImport(site, list?.entries ?? [], report) };
    };
    load().then(
      (got) => {
        if (!live) return;
        setData(got);
        setTicks(initialTicks(got));
        setStage("review");
      },
      (err: unknown) => {
        if (!live) return;
        setFailure((err instanceof Error && err.message) || `${name} didn't answer.`);
        setStage("failed");
      },
    );
    return () => {
      live = false;
      alive.current = false;
    };
  }, [store, site, mode, name]);

  const tickedCount = ticks.size;
  const rowCount = !data ? 0 : data.mode === "push" ? data.preview.rows.length : data.plan.progress.length + data.plan.statuses.length + data.plan.lists.length;

  const run = async () => {
    if (!data) return;
    setStage("working");
    setProgress(null);
    const sync = syncFor(store);
    if (data.mode === "push") {
      const rows = (["forward", "complete", "new"] as const).flatMap((g) => groupRows(data.preview, g).filter((_, i) => ticks.has(`${g}:${i}`)));
      let got: Outcome;
      try {
        const r = await sync.sendRows(site, rows, (p) => alive.current && setProgress(p));
        got = { kind: "sent", sent: r.sent, ticked: rows.length, error: r.error };
      } catch (err) {
        got = { kind: "sent", sent: 0, ticked: rows.length, error: (err instanceof Error && err.message) || `${name} didn't answer.` };
      }
      if (alive.current) setOutcome(got);
    } else {
      const pick = <T,>(list: T[], g: string) => list.filter((_, i) => ticks.has(`${g}:${i}`));
      const r = await sync.applyImport({ progress: pick(data.plan.progress, "progress"), statuses: pick(data.plan.statuses, "statuses"), lists: pick(data.plan.lists, "lists") });
      if (alive.current) setOutcome({ kind: "imported", ...r });
    }
    if (alive.current) setStage("done");
  };

  const toggle = (k: string) =>
    setTicks((t) => {
      const next = new Set(t);
      if (next.has(k)) next.delete(k);
      else next.add(k);
      return next;
    });
  const setGroup = (g: string, count: number, on: boolean) =>
    setTicks((t) => {
      const next = new Set(t);
      for (let i = 0; i < count; i++) {
        if (on) next.add(`${g}:${i}`);
        else next.delete(`${g}:${i}`);
      }
      return next;
    });

  const title = mode === "push" ? `Send to ${name}` : `Import from ${name}`;
  return (
    <div className="tracking-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="tracking-sync" role="dialog" aria-modal="true" aria-label={title} ref={ref} tabIndex={-1}>
        <header>
          <TrackerMark site={site} size={34} />
          <div>
            <h2>{title}</h2>
            <p>{mode === "push" ? `Your library's progress → your ${name} list` : `Your ${name} list → Varnel`}</p>
          </div>
          {!busy && (
            <button type="button" className="tracking-close" onClick={close} aria-label="Close">
              ×
            </button>
          )}
        </header>
        <div className="tracking-sync-body">
          {busy && <Working progress={progress} mode={mode} name={name} />}
          {stage === "failed" && (
            <div className="tracking-sync-empty" role="alert">
              <strong>Couldn't reach {name}</strong>
              <p>{failure}</p>
            </div>
          )}
          {stage === "review" && data?.mode === "push" && <PushReview preview={data.preview} name={name} ticks={ticks} toggle={toggle} setGroup={setGroup} />}
          {stage === "review" && data?.mode === "pull" && <PullReview plan={data.plan} name={name} ticks={ticks} toggle={toggle} setGroup={setGroup} />}
          {stage === "done" && outcome && <Result outcome={outcome} name={name} host={client?.site ?? ""} />}
        </div>
        <footer>
          {stage === "review" && rowCount > 0 ? (
            <>
              <span>
                {tickedCount} of {rowCount} selected
              </span>
              <button type="button" onClick={close}>
                Cancel
              </button>
              <button type="button" className="primary" disabled={!tickedCount} onClick={() => void run()}>
                {mode === "push" ? "Send" : "Apply"} {tickedCount} {plural(tickedCount, "change")}
              </button>
            </>
          ) : (
            !busy && (
              <button type="button" className="primary" onClick={close}>
                Done
              </button>
            )
          )}
        </footer>
      </div>
    </div>
  );
}

function Working({ progress, mode, name }: { progress: SyncProgress | null; mode: SyncMode; name: string }) {
  const phase: Record<SyncProgress["phase"], string> = {
    numbers: "Reading chapter numbers from your files",
    match: `Matching your series with ${name}`,
    compare: "Comparing with your list",
    list: `Fetching your ${name} list`,
    send: `Sending to ${name}`,
  };
  const text = progress ? phase[progress.phase] : mode === "push" ? "Looking at your library" : `Fetching your ${name} list`;
  const total = progress?.total ?? 0;
  const pct = total > 0 ? Math.max(4, Math.round((progress!.done / total) * 100)) : 12;
  return (
    <div className="tracking-sync-working" aria-live="polite">
      <p>
        {text}…{total > 0 && ` ${progress!.done} / ${total}`}
      </p>
      <div className="tracking-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
        <span style={{ width: `${pct}%` }} />
      </div>
    </div>
  );
}

type TickProps = { ticks: Set<string>; toggle: (k: string) => void; setGroup: (g: string, count: number, on: boolean) => void };

function Group({ id, title, note, count, ticks, setGroup, children }: { id: string; title: string; note?: string; count: number; children: ReactNode } & Omit<TickProps, "toggle">) {
  if (!count) return null;
  let ticked = 0;
  for (let i = 0; i < count; i++) if (ticks.has(`${id}:${i}`)) ticked++;
  const all = ticked === count;
  return (
    <section className="tracking-group" aria-label={title}>
      <header>
        <h3>{title}</h3>
        <span>
          {ticked}/{count}
        </span>
        <button type="button" onClick={() => setGroup(id, count, !all)}>
          {all ? "Untick all" : "Tick all"}
        </button>
      </header>
      {note && <p className="tracking-note-text">{note}</p>}
      <ul>{children}</ul>
    </section>
  );
}

function TickRow({ k, ticks, toggle, label, children }: { k: string; label: string; children: ReactNode } & Pick<TickProps, "ticks" | "toggle">) {
  const on = ticks.has(k);
  return (
    <li className={on ? "tracking-tick-row" : "tracking-tick-row off"}>
      <label>
        <input type="checkbox" className="check" checked={on} onChange={() => toggle(k)} aria-label={label} />
        {children}
      </label>
    </li>
  );
}

const Pill = ({ children, tone, title }: { children: ReactNode; tone?: string; title?: string }) => (
  <span className={`tracking-status-pill${tone ? ` ${tone}` : ""}`} title={title}>
    {children}
  </span>
);
const Guessed = () => <Pill tone="warning" title={GUESS_TIP}>≈ guessed</Pill>;
const Cover = ({ src }: { src: string }) => (src ? <img className="tracking-cover" src={src} alt="" loading="lazy" /> : <span className="tracking-cover" />);

function GuessWarning({ show }: { show: boolean }) {
  if (!show) return null;
  return (
    <p className="tracking-warning">
      <strong>≈ guessed</strong>: these series have no chapter numbers in their file names, so Varnel counted their files. Check the number before you tick them.
    </p>
  );
}

function PushReview({ preview, name, ...tick }: { preview: SendPreview; name: string } & TickProps) {
  const forward = groupRows(preview, "forward");
  const complete = groupRows(preview, "complete");
  const added = groupRows(preview, "new");
  if (!preview.rows.length) {
    return (
      <>
        <div className="tracking-sync-empty">
          <strong>{name} is already up to date</strong>
          <p>Every series you've read here is as far along on your list.</p>
        </div>
        <NotFound preview={preview} name={name} />
      </>
    );
  }
  const row = (r: SendRow, g: string, i: number) => {
    const before = progressText(r.before);
    const after = progressText(r.patch);
    const status = r.patch.status ?? "reading";
    let change: ReactNode;
    let label: string;
    if (r.kind === "new") {
      label = `add as ${STATUS_LABELS[status]}, ${after}`;
      change = (
        <>
          <Pill tone={status === "completed" ? "green" : undefined}>{status === "completed" ? "Completed" : "Reading"}</Pill> → {after}
        </>
      );
    } else if (r.kind === "complete") {
      label = `${before} to ${after}, completed`;
      change = (
        <>
          {before} → {after} <Pill tone="green">Completed</Pill>
        </>
      );
    } else {
      const moved = r.before && r.patch.status && r.patch.status !== r.before.status;
      label = moved ? `${before} to ${after}, ${STATUS_LABELS[r.before!.status]} to ${STATUS_LABELS[r.patch.status!]}` : `${before} to ${after}`;
      change = (
        <>
          {before} → {after} {moved && <Pill>{STATUS_LABELS[r.patch.status!]}</Pill>}
        </>
      );
    }
    return (
      <TickRow key={r.k} k={`${g}:${i}`} label={`${r.title}: ${label}`} {...tick}>
        <Cover src={r.cover} />
        <span className="tracking-row-text">
          <strong>{r.title}</strong>
          {loose(r.mediaTitle) !== loose(r.title) && <small>On {name} as “{r.mediaTitle}”</small>}
        </span>
        <span className="tracking-change" aria-label={label}>
          {change} {r.estimated && <Guessed />}
        </span>
      </TickRow>
    );
  };
  return (
    <>
      <p className="tracking-summary">
        {[
          forward.length ? <span key="f">{forward.length} move forward</span> : null,
          complete.length ? (
            <span key="c" className="green">
              {complete.length} to complete
            </span>
          ) : null,
          added.length ? (
            <span key="n" className="accent">
              {added.length} new on your list
            </span>
          ) : null,
          preview.upToDate ? (
            <span key="u" className="faint">
              {preview.upToDate} up to date
            </span>
          ) : null,
          preview.completedThere ? (
            <span key="d" className="faint">
              {preview.completedThere} completed there, left alone
            </span>
          ) : null,
        ]}
      </p>
      <GuessWarning show={preview.rows.some((r) => r.estimated)} />
      <Group id="forward" title="Move forward" count={forward.length} {...tick}>
        {forward.map((r, i) => row(r, "forward", i))}
      </Group>
      <Group id="complete" title="Mark completed" note="You finished these and the series has ended." count={complete.length} {...tick}>
        {complete.map((r, i) => row(r, "complete", i))}
      </Group>
      <Group id="new" title="Add to your list" note={`Read in Varnel but not on your ${name} list yet.`} count={added.length} {...tick}>
        {added.map((r, i) => row(r, "new", i))}
      </Group>
      <NotFound preview={preview} name={name} />
    </>
  );
}

function NotFound({ preview, name }: { preview: SendPreview; name: string }) {
  if (!preview.unmatched.length) return null;
  return (
    <details className="tracking-not-found fold">
      <summary>
        {preview.unmatched.length} not found on {name}
      </summary>
      <p>No exact title match. Open the series and use Tracking in its ⋯ menu to pick the right entry.</p>
      <div className="tracking-pills">
        {preview.unmatched.map((u) => (
          <span key={u.k} className="tracking-pill">
            {u.title}
          </span>
        ))}
      </div>
    </details>
  );
}

function PullReview({ plan, name, ...tick }: { plan: ImportPlan; name: string } & TickProps) {
  if (!plan.progress.length && !plan.statuses.length && !plan.lists.length) {
    return (
      <div className="tracking-sync-empty">
        <strong>Nothing new to import</strong>
        <p>Varnel already has everything from your {name} list.</p>
      </div>
    );
  }
  const progressRow = (r: ImportProgressRow, i: number) => {
    const label = `mark ${r.to} of ${r.total} read here, from ${r.from}`;
    return (
      <TickRow key={r.k} k={`progress:${i}`} label={`${r.title}: ${label}`} {...tick}>
        <Cover src={r.entry.cover} />
        <span className="tracking-row-text">
          <strong>{r.title}</strong>
          <small>
            {name}: {r.label}
          </small>
        </span>
        <span className="tracking-change" aria-label={label}>
          {r.from} read → {r.to} of {r.total} {r.estimated && <Guessed />}
        </span>
      </TickRow>
    );
  };
  const statusRow = (r: ImportStatusRow, i: number) => (
    <TickRow key={r.cid} k={`statuses:${i}`} label={`${r.title}: ${r.from ? `${collectionLabel(r.from)} to ` : ""}${collectionLabel(r.to)}`} {...tick}>
      <Cover src={r.cover} />
      <span className="tracking-row-text">
        <strong>{r.title}</strong>
        {r.from && <small>You set a different status in Varnel</small>}
      </span>
      <span className="tracking-change">
        {r.from && (
          <>
            <Pill>{collectionLabel(r.from)}</Pill> →{" "}
          </>
        )}
        <Pill tone="accent">{collectionLabel(r.to)}</Pill>
      </span>
    </TickRow>
  );
  const listRow = (r: ImportListRow, i: number) => (
    <TickRow key={r.name} k={`lists:${i}`} label={`${r.name}: +${r.ids.length} series`} {...tick}>
      <span className="tracking-row-text">
        <strong>{r.name}</strong>
        <small>{r.exists ? "Adds to your collection with this name" : "Creates a new collection"}</small>
      </span>
      <span className="tracking-change">
        <Pill tone={r.exists ? undefined : "accent"}>+{r.ids.length} series</Pill>
      </span>
    </TickRow>
  );
  return (
    <>
      <p className="tracking-summary">
        {plan.progress.length > 0 && (
          <span>
            {plan.progress.length} further on {name}
          </span>
        )}
        {plan.statuses.length > 0 && (
          <span className="accent">
            {plan.statuses.length} reading {plural(plan.statuses.length, "status", "statuses")}
          </span>
        )}
        {plan.lists.length > 0 && (
          <span>
            {plan.lists.length} {plural(plan.lists.length, "custom list")}
          </span>
        )}
        <span className="faint">
          {plan.total} on your {name}
        </span>
      </p>
      <GuessWarning show={plan.progress.some((r) => r.estimated)} />
      <Group id="progress" title="Reading progress" note={`Further along on ${name} than in your library. Only moves forward.`} count={plan.progress.length} {...tick}>
        {plan.progress.map(progressRow)}
      </Group>
      <Group id="statuses" title="Reading status" note="Shown in Collections. Ones that would replace a status you set in Varnel start unticked." count={plan.statuses.length} {...tick}>
        {plan.statuses.map(statusRow)}
      </Group>
      <Group id="lists" title="Custom lists" note="Each becomes a Varnel collection with the same name." count={plan.lists.length} {...tick}>
        {plan.lists.map(listRow)}
      </Group>
      {plan.notInCatalog > 0 && (
        <p className="tracking-note-text">
          {plan.notInCatalog} {plural(plan.notInCatalog, "series", "series")} on your list aren't in Varnel's catalog, so they get no status here.
        </p>
      )}
    </>
  );
}

function Result({ outcome, name, host }: { outcome: Outcome; name: string; host: string }) {
  if (outcome.kind === "sent") {
    return outcome.error ? (
      <div className="tracking-sync-empty warning" role="alert">
        <strong>
          {outcome.sent} of {outcome.ticked} sent
        </strong>
        <p>{outcome.error} Send again to try the rest.</p>
      </div>
    ) : (
      <div className="tracking-sync-empty green" role="status">
        <strong>
          {outcome.sent} {plural(outcome.sent, "series", "series")} updated on {name}
        </strong>
        <p>Your list on {host} now matches your library.</p>
      </div>
    );
  }
  const parts = [
    outcome.moved ? `${outcome.moved} ${plural(outcome.moved, "series", "series")} moved forward in your library` : "",
    outcome.statuses ? `${outcome.statuses} reading ${plural(outcome.statuses, "status", "statuses")} set in Collections` : "",
    outcome.lists ? `${outcome.lists} ${plural(outcome.lists, "collection")} filled` : "",
  ].filter(Boolean);
  return (
    <div className="tracking-sync-empty green" role="status">
      <strong>Imported from {name}</strong>
      <p>{parts.length ? `${parts.join(" · ")}.` : "Nothing changed."}</p>
    </div>
  );
}
