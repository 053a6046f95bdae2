// The Requests screen: the request board and form, the user's
// contributions with the form, and the reviewers' queue.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { NewPill } from "../components/NewPill";
import { signInLayer, useAccount } from "../account";
import { catalogState, findByTitle, idOf, useCatalog, type CatalogSeries } from "../catalog";
import { useShell, type ScreenProps } from "../model/context";
import { formatChapterRanges } from "./chapters";
import {
  EMPTY_MINE,
  FIELDS,
  KIND_POINTS,
  loadBoard,
  myContributions,
  reviewContribution,
  reviewQueue,
  sendRequest,
  setRequestPrivacy,
  withdrawContribution,
  type ContributionItem,
  type Fields,
  type MyContributions,
  type RequestItem,
} from "./contrib";
import { ContribForm } from "./ContribForm";
import { FieldEditors } from "./FieldEditors";
import { encodeFields, knownGenres, valuesOf, valuesOfFields, type TextKey, type Values } from "./form";
import { clearRequestsOpening, onOpening, openingVersion, peekRequestsOpening, type RequestsOpening } from "./opening";
import { sanitizeText } from "./text";
import "./requests.css";
import { openRankings } from "./readers";

type Tab = "requests" | "contribute" | "review";

export default function RequestsScreen(_props: ScreenProps) {
  const version = useSyncExternalStore(onOpening, openingVersion);
  return <RequestsPage key={version} />;
}

function RequestsPage() {
  const [opening] = useState<RequestsOpening>(peekRequestsOpening);
  useEffect(() => clearRequestsOpening(opening), [opening]);
  const [tab, setTab] = useState<Tab>(opening.tab ?? "requests");
  const { user } = useAccount();
  const catalog = useCatalog();
  const [mine, setMine] = useState<MyContributions | null>(null);
  const reload = () => void myContributions().then(setMine, () => setMine(EMPTY_MINE));
  useEffect(() => {
    setMine(null);
    if (user) reload();
  }, [user]);

  return (
    <div className="requests-screen house-controls">
      <div className="requests-page">
        <h1>Requests</h1>
        <div role="tablist" aria-label="Requests sections" className="requests-tabs">
          {(["requests", "contribute", ...(mine?.admin ? ["review"] : [])] as Tab[]).map((t) => (
            <button key={t} role="tab" aria-selected={tab === t} type="button" onClick={() => setTab(t)}>
              {t === "requests" ? "Requests" : t === "contribute" ? "Contribute" : "Review"}
              {t === "contribute" && <NewPill feature="contribute" />}
            </button>
          ))}
        </div>
        {!user ? (
          <SignedOut tab={tab} />
        ) : tab === "requests" ? (
          <RequestsTab userKey={user.id || user.email} name={user.name} catalog={catalog} opening={opening} />
        ) : tab === "contribute" ? (
          <ContributeTab mine={mine} setMine={setMine} catalog={catalog} opening={opening} />
        ) : (
          <ReviewTab catalog={catalog} onReviewed={reload} />
        )}
      </div>
    </div>
  );
}

function SignedOut({ tab }: { tab: Tab }) {
  const req = tab === "requests";
  return (
    <div className="requests-card signed-out">
      <h2>{req ? "Sign in to send a request" : "Sign in to send a contribution"}</h2>
      <p>
        {req
          ? "Requesting a new series or feature needs an account so we can tie the request to you and keep you posted on updates."
          : "Adding or fixing a series needs an account, so your approved contributions earn points in the rankings."}
      </p>
      <button type="button" className="primary" onClick={() => signInLayer.open()}>
        Sign in
      </button>
    </div>
  );
}

const boards = new Map<string, RequestItem[]>();
const TYPES = [
  { type: "series", form: "New series", card: "Series", label: "Series title", ph: "e.g. Vinland Saga", body: "Author, a MangaDex/AniList link, anything that helps us find the right series." },
  { type: "feature", form: "Feature", card: "Feature", label: "What would you like to see?", ph: "e.g. Bulk-organize a whole library at once", body: "Tell us a bit more about the idea." },
  {
    type: "bug",
    form: "Bug report",
    card: "Bug",
    label: "What's the bug?",
    ph: "e.g. The reader crashes when opening volume 3",
    body: "Steps to reproduce, what you expected, and what actually happened. Add the app version from Settings if you can.",
  },
];
const STATUS: Record<string, [string, string]> = {
  new: ["Pending", "neutral"],
  in_progress: ["In progress", "accent"],
  completed: ["Completed", "green"],
  rejected: ["Declined", "faint"],
};
const group = (s: string) => (s === "new" || s === "in_progress" ? "active" : s === "completed" ? "completed" : s === "rejected" ? "declined" : "active");
const EMPTY_TEXT = { active: "Nothing in the queue. Ask for a series or a feature on the left.", completed: "No completed requests yet.", declined: "Nothing declined." };

function dateOf(r: { created?: string | number; created_at?: string | number }): string {
  const v = r.created ?? r.created_at;
  if (v === undefined || v === null || v === "") return "";
  const t = typeof v === "number" ? (v < 1e12 ? v * 1000 : v) : Date.parse(v);
  return Number.isFinite(t) ? new Date(t).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" }) : "";
}

function RequestsTab({ userKey, name, catalog, opening }: { userKey: string; name: string; catalog: CatalogSeries[]; opening: RequestsOpening }) {
  const shell = useShell();
  const [board, setBoard] = useState<RequestItem[]>(() => boards.get(userKey) ?? []);
  const [loadError, setLoadError] = useState("");
  const [type, setType] = useState<string>(opening.type ?? "series");
  const [title, setTitle] = useState(opening.title ?? "");
  const [body, setBody] = useState("");
  const [priv, setPriv] = useState(false);
  const [sending, setSending] = useState(false);
  const [formError, setFormError] = useState("");
  const [status, setStatus] = useState<"all" | "active" | "completed" | "declined">("all");
  const [owner, setOwner] = useState<"everyone" | "mine">("everyone");
  useEffect(() => {
    let live = true;
    loadBoard().then(
      (b) => {
        if (!live) return;
        boards.set(userKey, b);
        setBoard(b);
        setLoadError("");
      },
      (e: Error) => {
        if (!live) return;
        setLoadError(e.message || "Could not load your requests.");
        setBoard([]);
      },
    );
    return () => {
      live = false;
    };
  }, [userKey]);
  const t = TYPES.find((x) => x.type === type) ?? TYPES[0];
  const send = async () => {
    if (!title.trim()) return setFormError("Add a title for your request.");
    setSending(true);
    setFormError("");
    try {
      const item = await sendRequest({ type, title, body, private: priv });
      setTitle("");
      setBody("");
      setBoard((b) => {
        const next = [item, ...b];
        boards.set(userKey, next);
        return next;
      });
    } catch (e) {
      setFormError((e as Error).message || "Something went wrong. Try again.");
    } finally {
      setSending(false);
    }
  };
  const owned = owner === "mine" ? board.filter((r) => r.mine) : board;
  const counts = { all: owned.length, active: 0, completed: 0, declined: 0 };
  for (const r of owned) counts[group(r.status)]++;
  const sections = (["active", "completed", "declined"] as const).filter((g) => (status === "all" ? g === "active" || counts[g] > 0 : status === g));
  return (
    <div className="requests-columns">
      <form
        className="requests-card requests-form"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <h2>Ask for a series or a feature</h2>
        <div role="group" aria-label="Request type" className="requests-seg">
          {TYPES.map((x) => (
            <button key={x.type} type="button" aria-pressed={type === x.type} onClick={() => setType(x.type)}>
              {x.form}
            </button>
          ))}
        </div>
        <label>
          <span>
            {t.label} <span className={`requests-counter${title.length >= 120 ? " at-limit" : ""}`}>{title.length}/120</span>
          </span>
          <input value={title} placeholder={t.ph} onChange={(e) => setTitle(sanitizeText(e.target.value, false, 120))} />
        </label>
        <label>
          <span>
            Details (optional) <span className={`requests-counter${body.length >= 1000 ? " at-limit" : ""}`}>{body.length}/1000</span>
          </span>
          <textarea rows={4} value={body} placeholder={t.body} onChange={(e) => setBody(sanitizeText(e.target.value, true, 1000))} />
        </label>
        <label className="requests-switch">
          <input type="checkbox" role="switch" aria-label="Private request" checked={priv} onChange={(e) => setPriv(e.target.checked)} />
          <span>
            <b>{priv ? "Private request" : "Public request"}</b>
            <span className="contrib-dim">{priv ? "Only you and the Varnel team can see it." : "Shows on the community board, without your name."}</span>
          </span>
        </label>
        {formError && <div className="contrib-err">{formError}</div>}
        <button type="submit" className="primary" disabled={sending}>
          {sending ? "Sending…" : "Send request"}
        </button>
      </form>
      <div className="requests-board">
        <div className="requests-filters">
          <div role="group" aria-label="Status" className="requests-seg">
            {(["all", "active", "completed", "declined"] as const).map((s) => (
              <button key={s} type="button" aria-pressed={status === s} onClick={() => setStatus(s)}>
                {s[0].toUpperCase() + s.slice(1)} {counts[s]}
              </button>
            ))}
          </div>
          <div role="group" aria-label="Owner" className="requests-seg">
            {(["everyone", "mine"] as const).map((o) => (
              <button key={o} type="button" aria-pressed={owner === o} onClick={() => setOwner(o)}>
                {o === "everyone" ? "Everyone" : "Mine"} {o === "mine" ? board.filter((r) => r.mine).length : board.length}
              </button>
            ))}
          </div>
        </div>
        {loadError && <div className="contrib-err">{loadError}</div>}
        {sections.map((g) => {
          const list = owned.filter((r) => group(r.status) === g);
          return (
            <section key={g} aria-label={g}>
              <h3>{g === "active" ? "Active" : g === "completed" ? "Completed" : "Declined"}</h3>
              {list.length ? (
                list.map((r) => (
                  <RequestCard
                    key={r.id}
                    r={r}
                    name={name}
                    catalog={catalog}
                    onOpen={() => shell.navigate("discover")}
                    onPrivacy={(p) => setBoard((b) => b.map((x) => (x.id === r.id ? { ...x, private: p } : x)))}
                  />
                ))
              ) : (
                <p className="contrib-dim">{EMPTY_TEXT[g]}</p>
              )}
            </section>
          );
        })}
      </div>
    </div>
  );
}

function RequestCard({ r, name, catalog, onOpen, onPrivacy }: { r: RequestItem; name: string; catalog: CatalogSeries[]; onOpen(s: CatalogSeries): void; onPrivacy(p: boolean): void }) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const t = TYPES.find((x) => x.type === r.type) ?? TYPES[1];
  const match = r.type === "series" ? findByTitle(r.title, catalog) : null;
  const [label, look] = STATUS[r.status] ?? [r.status, "neutral"];
  return (
    <article className="requests-card request-card">
      {match?.coverImage ? <img className="request-cover" src={match.coverImage} alt="" /> : <span className={`request-icon ${t.type}`} aria-hidden="true" />}
      <div className="request-main">
        <div className="request-top">
          <b>{r.title}</b> <span className={`contrib-pill ${look}`}>{label}</span>
        </div>
        {r.body && <p className="request-body">{r.body}</p>}
        <div className="contrib-dim">
          {r.mine ? `${name || "You"} · ` : ""}
          {t.card}
          {dateOf(r) ? ` · ${dateOf(r)}` : ""}
          {r.private && (
            <span title="Only you and the Varnel team can see it">
              {" · "}Private
            </span>
          )}
        </div>
        <div className="request-actions">
          {match && (
            <button type="button" onClick={() => onOpen(match)}>
              Open series
            </button>
          )}
          {r.mine && (
            <button
              type="button"
              disabled={saving}
              title={r.private ? "Show it on the community board (without your name)" : "Hide it from the community board"}
              onClick={() => {
                setSaving(true);
                setError("");
                setRequestPrivacy(r.id, !r.private).then(onPrivacy, (e: Error) => setError(e.message || "Could not update this request.")).finally(() => setSaving(false));
              }}
            >
              {saving ? "Saving…" : r.private ? "Make public" : "Make private"}
            </button>
          )}
        </div>
        {error && <div className="contrib-err">{error}</div>}
      </div>
    </article>
  );
}

function ContributeTab({ mine, setMine, catalog, opening }: { mine: MyContributions | null; setMine(m: MyContributions): void; catalog: CatalogSeries[]; opening: RequestsOpening }) {
  const shell = useShell();
  const known = useMemo(() => knownGenres(catalog), [catalog]);
  const [fresh, setFresh] = useState<string | null>(null);
  const freshRef = useRef<HTMLElement | null>(null);
  useEffect(() => freshRef.current?.scrollIntoView?.({ block: "nearest" }), [fresh]);
  const items = mine?.items ?? [];
  const pending = items.filter((i) => i.status === "pending").length;
  const max = mine?.max_pending ?? 10;
  const fix = opening.fixId ? (catalog.find((s) => idOf(s) === opening.fixId) ?? null) : null;
  return (
    <div className="requests-columns">
      <ContribForm
        catalog={catalog}
        known={known}
        fix={fix}
        newTitle={opening.newTitle}
        pending={pending}
        max={max}
        onSent={(item) => {
          setMine({ ...(mine ?? EMPTY_MINE), items: [item, ...items] });
          setFresh(String(item.id));
          const title = item.series_title || item.fields?.title || "";
          shell.push(`Sent “${title}” for review. +${KIND_POINTS[item.kind] ?? 0} pts if it's approved.`, "success");
        }}
      />
      <div className="contrib-column">
        <div className="contrib-tiles">
          {(["month", "all"] as const).map((p) => (
            <div key={p} className="requests-card contrib-tile">
              <b>{mine?.[p]?.points ?? 0} pts</b>
              <span className="contrib-dim">
                {p === "month" ? "This month" : "All time"}
                {mine?.[p]?.rank ? ` · #${mine[p].rank}` : ""}
              </span>
            </div>
          ))}
        </div>
        <button type="button" onClick={() => openRankings("points")}>
          See the contributors' rankings
        </button>
        <h2>
          Your contributions{" "}
          <span className="contrib-dim">
            {pending ? `${pending} of ${max} in review · ` : ""}
            {items.length}
          </span>
        </h2>
        {!mine ? (
          <p className="contrib-dim">Loading…</p>
        ) : !items.length ? (
          <p className="contrib-dim">Nothing sent yet. Paste a link to add a series the catalog is missing, or fix one that's wrong. Approved contributions earn points in the rankings.</p>
        ) : (
          items.map((it) => (
            <ContribCard
              key={it.id}
              it={it}
              fresh={fresh === String(it.id)}
              cardRef={fresh === String(it.id) ? freshRef : undefined}
              catalog={catalog}
              onWithdrawn={() => setMine({ ...(mine ?? EMPTY_MINE), items: items.filter((x) => x.id !== it.id) })}
            />
          ))
        )}
      </div>
    </div>
  );
}

const CONTRIB_STATUS: Record<string, [string, string]> = { pending: ["In review", "neutral"], approved: ["Approved", "green"], rejected: ["Declined", "faint"] };

function summary(fields: Fields): string {
  const keys = FIELDS.filter((f) => f.key in fields && f.key !== "volumePlan");
  const vols = fields.volumePlan?.length ?? 0;
  const a = vols ? `${vols} ${vols === 1 ? "volume" : "volumes"} of chapters` : "";
  const labels = keys.map((k) => k.label.toLowerCase());
  const b = labels.length ? labels.slice(0, 3).join(", ") + (labels.length > 3 ? ` +${labels.length - 3}` : "") : "";
  return [a, b].filter(Boolean).join(" · ") || "Details";
}

function ContribCard({ it, fresh, cardRef, catalog, onWithdrawn }: { it: ContributionItem; fresh: boolean; cardRef?: RefObject<HTMLElement | null>; catalog: CatalogSeries[]; onWithdrawn(): void }) {
  const shell = useShell();
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const series = catalog.find((s) => idOf(s) === String(it.series_id ?? "")) ?? null;
  const [label, look] = CONTRIB_STATUS[it.status] ?? [it.status, "neutral"];
  return (
    <article ref={cardRef as RefObject<HTMLElement>} className={`requests-card contrib-card${fresh ? " fresh" : ""}`}>
      <div className="request-top">
        <span>{it.kind === "new" ? "New series" : "Correction"}</span> <span className={`contrib-pill ${look}`}>{label}</span>
        {(it.points ?? 0) > 0 && <span className="contrib-green">+{it.points}</span>}
        <span className="contrib-dim">{fresh ? "Just now" : dateOf(it)}</span>
      </div>
      <b>{it.series_title || it.fields?.title}</b>
      <button type="button" className="contrib-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {summary(it.fields ?? {})}
      </button>
      {open && <FieldList fields={it.fields ?? {}} current={it.kind === "edit" && it.status !== "approved" ? series : null} />}
      {it.status === "rejected" && it.reason && <div className="contrib-dim">Reviewer: {it.reason}</div>}
      {it.status === "approved" && series && (
        <button type="button" onClick={() => shell.navigate("discover")}>
          Open in Discover
        </button>
      )}
      {it.status === "pending" &&
        (asking ? (
          <div className="contrib-ask">
            <span>Withdraw it? It leaves the review queue.</span>
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                setBusy(true);
                withdrawContribution(String(it.id)).then(onWithdrawn, (e: Error) => {
                  setError(e.message || "Could not withdraw it.");
                  setAsking(false);
                  setBusy(false);
                });
              }}
            >
              {busy ? "Withdrawing…" : "Yes, withdraw"}
            </button>
            <button type="button" onClick={() => setAsking(false)}>
              Keep it
            </button>
          </div>
        ) : (
          <button type="button" onClick={() => setAsking(true)}>
            Withdraw
          </button>
        ))}
      {error && <div className="contrib-err">{error}</div>}
    </article>
  );
}

function valueText(key: string, v: unknown): string {
  if (Array.isArray(v)) return v.join(key === "altTitles" ? " · " : ", ");
  return v === undefined || v === null ? "" : String(v);
}

function FieldList({ fields, current }: { fields: Fields; current: CatalogSeries | null }) {
  const [all, setAll] = useState(false);
  const cur = current ? (encodeFields(valuesOf(current)) as Record<string, unknown>) : null;
  return (
    <dl className="contrib-fields">
      {FIELDS.filter((f) => f.key in fields).map((f) => {
        const val = (fields as Record<string, unknown>)[f.key];
        if (f.key === "volumePlan") {
          const rows = (val as { n: number; chapters: (number | string)[] }[]) ?? [];
          const old = new Map((current?.volumePlan ?? []).map((v) => [v.n, v.chapters]));
          return (
            <div key={f.key}>
              <dt>{f.label}</dt>
              {(all ? rows : rows.slice(0, 8)).map((r) => (
                <dd key={r.n}>
                  Vol {r.n}{" "}
                  {old.get(r.n) && (
                    <>
                      <s>{formatChapterRanges(old.get(r.n) ?? [])}</s> →{" "}
                    </>
                  )}
                  {formatChapterRanges(r.chapters)}
                </dd>
              ))}
              {rows.length > 8 && (
                <button type="button" onClick={() => setAll(!all)}>
                  {all ? "Show fewer" : `+${rows.length - 8} more volumes`}
                </button>
              )}
            </div>
          );
        }
        const was = cur ? valueText(f.key, cur[f.key]) : "";
        return (
          <div key={f.key}>
            <dt>{f.label}</dt>
            <dd>
              {was && (
                <>
                  <s>{was.slice(0, 160)}</s> →{" "}
                </>
              )}
              {valueText(f.key, val).slice(0, 400)}
            </dd>
          </div>
        );
      })}
    </dl>
  );
}

function ReviewTab({ catalog, onReviewed }: { catalog: CatalogSeries[]; onReviewed(): void }) {
  const [items, setItems] = useState<ContributionItem[] | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    reviewQueue().then(setItems, (e: Error) => {
      setError(e.message || "Could not load the queue.");
      setItems([]);
    });
  }, []);
  if (!items) return <p className="contrib-dim">Loading…</p>;
  return (
    <div className="review-list">
      {error && <div className="contrib-err">{error}</div>}
      {!items.length && !error && <p className="contrib-dim">Nothing waiting for review.</p>}
      {items.map((it) => (
        <ReviewCard
          key={it.id}
          it={it}
          catalog={catalog}
          known={knownGenres(catalog)}
          onDone={() => {
            setItems((l) => (l ?? []).filter((x) => x.id !== it.id));
            onReviewed();
            void catalogState().refreshCatalog();
          }}
        />
      ))}
    </div>
  );
}

function ReviewCard({ it, catalog, known, onDone }: { it: ContributionItem; catalog: CatalogSeries[]; known: string[]; onDone(): void }) {
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState<"" | "approve" | "reject">("");
  const [error, setError] = useState("");
  const [editing, setEditing] = useState(false);
  const fields = it.fields ?? {};
  const keys = FIELDS.map((f) => f.key).filter((k) => k in fields) as (TextKey | "volumePlan")[];
  const [values, setValues] = useState<Values>(() => valuesOfFields(fields));
  const series = it.kind === "edit" ? (catalog.find((s) => idOf(s) === String(it.series_id ?? "")) ?? null) : null;
  const decide = (action: "approve" | "reject") => {
    setBusy(action);
    setError("");
    let edited: Fields | undefined;
    if (editing && action === "approve") {
      const all = encodeFields(values) as Record<string, unknown>;
      edited = Object.fromEntries(keys.filter((k) => k in all).map((k) => [k, all[k]])) as Fields;
    }
    reviewContribution(String(it.id), action, reason, edited).then(onDone, (e: Error) => {
      setError(e.message || "Could not save the review.");
      setBusy("");
    });
  };
  return (
    <article className="requests-card review-card">
      <div className="request-top">
        <span>{it.kind === "new" ? "New series" : "Correction"}</span>
        {it.by && <span>by {it.by}</span>}
        <span className="contrib-dim">{dateOf(it)}</span>
      </div>
      <b>{it.series_title || fields.title}</b>
      {editing ? (
        <FieldEditors keys={keys} values={values} onChange={setValues} baseline={null} known={known} />
      ) : (
        <FieldList fields={fields} current={series} />
      )}
      {it.link && <div className="contrib-dim">Source: {it.link}</div>}
      {it.note && <div className="contrib-dim">Note: {it.note}</div>}
      <input aria-label="Reason" value={reason} maxLength={300} placeholder="Reason (shown to the contributor if declined)" onChange={(e) => setReason(sanitizeText(e.target.value, false, 300))} />
      <div className="request-actions">
        <button type="button" className="primary" disabled={!!busy} onClick={() => decide("approve")}>
          {busy === "approve" ? "Approving…" : "Approve"}
        </button>
        <button type="button" disabled={!!busy} onClick={() => decide("reject")}>
          {busy === "reject" ? "Declining…" : "Decline"}
        </button>
        <button
          type="button"
          disabled={!!busy}
          onClick={() => {
            setEditing(!editing);
            setValues(valuesOfFields(fields));
          }}
        >
          {editing ? "Cancel edits" : "Edit before approving"}
        </button>
      </div>
      {error && <div className="contrib-err">{error}</div>}
    </article>
  );
}

