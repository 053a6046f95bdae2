// The Tracking card's note and the tracker manager: site grid, site pages
// with their connect form and sync switches.
import { useCallback, useEffect, useRef, useState } from "react";
import { Switch } from "../components/controls";
import { useModalFocus } from "../components/modal";
import { SITE_ORDER, type SiteId, type TrackerClient } from "./contract";
import { trackingStore, useTracking } from "./instance";
import type { LibrarySeries, SiteState, TrackingSnapshot } from "./store";
import { SyncDialog, type SyncMode } from "./SyncDialog";
import { TrackerMark } from "./TrackerMark";
import { TrackerMatchDialog } from "./TrackerMatchDialog";
import { YourSeries } from "./YourSeries";
import "./tracking.css";

export { TrackerMark } from "./TrackerMark";

export function relativeTime(at: number, now = Date.now()): string {
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 60) return "just now";
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} h ago`;
  return `${Math.round(h / 24)} d ago`;
}

export function stateLabel(c: TrackerClient | undefined, st: SiteState, snap: TrackingSnapshot, signedIn: boolean): { label: string; dot: string } {
  if (!c?.configured) return { label: "Coming soon", dot: "faint" };
  if (signedIn && (!snap.on || !st.on)) return { label: "Paused", dot: "warning" };
  if (signedIn && st.lastSync?.error) return { label: "Needs a look", dot: "danger" };
  if (signedIn) return { label: "Syncing", dot: "green" };
  if (st.pending) return { label: "Signing in…", dot: "warning" };
  return { label: "Not connected", dot: "faint" };
}

export function keepsText(c: TrackerClient): string {
  const parts = ["chapters"];
  if (c.fields.volumes) parts.push("volumes");
  parts.push("status", `score (${c.scoreStep >= 10 ? "1–10" : "0.5–10"})`);
  if (c.fields.dates) parts.push("start and finish dates");
  if (c.customLists) parts.push("custom lists");
  return parts.join(", ");
}

const KIND_TEXT = { oauth: "Sign in on the site", token: "Paste an access token", password: "Username and password" };
const SITE_NAMES: Record<SiteId, string> = { anilist: "AniList", mal: "MyAnimeList", mangabaka: "MangaBaka", kitsu: "Kitsu", mangaupdates: "MangaUpdates", shikimori: "Shikimori" };

// The note inside the Plugins screen's Tracking card.
export function TrackingNote() {
  const snap = useTracking();
  const store = trackingStore();
  const [open, setOpen] = useState<SiteId | "all" | "default" | null>(null);
  const connected = SITE_ORDER.filter((s) => store.isSignedIn(s));
  return (
    <div className="tracking-note house-controls">
      {connected.length ? (
        <ul className="tracking-rows">
          {connected.map((s) => {
            const st = snap.t[s];
            const paused = !snap.on || !st.on;
            const dot = paused ? "warning" : st.lastSync?.error ? "danger" : "green";
            const tail = paused ? " · paused" : st.syncing ? " · sending…" : st.lastSync?.error ? " · needs a look" : st.lastSync ? ` · sent ${relativeTime(st.lastSync.at)}` : "";
            return (
              <li key={s}>
                <button type="button" className="tracking-row" onClick={() => setOpen(s)}>
                  <TrackerMark site={s} size={24} />
                  <span className="tracking-row-name">{SITE_NAMES[s]}</span>
                  <span className={`tracking-dot ${dot}`} />
                  <span className="tracking-row-state">
                    {st.auth?.user?.name || "Connected"}
                    {tail}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      ) : (
        <p>Track your reading on AniList, MyAnimeList and {SITE_ORDER.length - 2} more sites. Varnel keeps your lists there moving as you read.</p>
      )}
      <div className="tracking-note-buttons">
        <button type="button" onClick={() => setOpen("default")}>
          {connected.length ? "Manage…" : "Connect a tracker…"}
        </button>
        {connected.length > 0 && (
          <>
            <button type="button" onClick={() => setOpen("all")}>
              Add a site…
            </button>
            <button type="button" onClick={() => store.setTrackingOn(!snap.on)}>
              {snap.on ? "Turn off" : "Turn on"}
            </button>
          </>
        )}
      </div>
      {open && <TrackerManager initial={open === "default" ? null : open} onClose={() => setOpen(null)} />}
    </div>
  );
}

export function TrackerManager({ initial, onClose }: { initial: SiteId | "all" | null; onClose: () => void }) {
  const snap = useTracking();
  const store = trackingStore();
  const connected = SITE_ORDER.filter((s) => store.isSignedIn(s));
  const [pane, setPane] = useState<SiteId | "all">(initial ?? connected[0] ?? "all");
  const [sync, setSync] = useState<{ site: SiteId; mode: SyncMode } | null>(null);
  const syncBusy = useRef(false);
  const onSyncBusy = useCallback((b: boolean) => void (syncBusy.current = b), []);
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  // Escape closes the sync dialog first (unless it is busy), then this one;
  // a dialog opened inside the manager handles its own.
  const escape = useRef(() => {});
  escape.current = () => {
    if (sync) {
      if (!syncBusy.current) setSync(null);
    } else onClose();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || ref.current?.querySelector('[aria-modal="true"]')) return;
      e.stopImmediatePropagation();
      escape.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <div className="tracking-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="tracking-manager house-controls" role="dialog" aria-modal="true" aria-label={connected.length ? "Manage trackers" : "Connect a tracker"} ref={ref} tabIndex={-1}>
        <header>
          <div>
            <h2>{connected.length ? "Manage trackers" : "Connect a tracker"}</h2>
            <p>{connected.length ? `${connected.length} of ${SITE_ORDER.length} sites connected` : `${SITE_ORDER.length} sites you can track your reading with`}</p>
          </div>
          {connected.length > 0 && (
            <span className="tracking-global">
              Tracking {snap.on ? "on" : "off"} <Switch on={snap.on} onChange={(v) => store.setTrackingOn(v)} label="Tracking for every site" />
            </span>
          )}
          <button type="button" onClick={onClose} aria-label="Close">
            ×
          </button>
        </header>
        <div className="tracking-body">
          <nav aria-label="Trackers">
            <button type="button" aria-current={pane === "all" ? "true" : undefined} onClick={() => setPane("all")}>
              All sites <small>{connected.length} connected</small>
            </button>
            <hr />
            {SITE_ORDER.map((s) => {
              const c = store.clients.get(s);
              const { label, dot } = stateLabel(c, snap.t[s], snap, store.isSignedIn(s));
              const user = store.isSignedIn(s) ? snap.t[s].auth?.user?.name : "";
              return (
                <button key={s} type="button" aria-current={pane === s ? "true" : undefined} onClick={() => setPane(s)}>
                  <TrackerMark site={s} size={30} /> {SITE_NAMES[s]}
                  <small>
                    <span className={`tracking-dot ${dot}`} />
                    {user ? `${user} · ` : ""}
                    {label}
                  </small>
                </button>
              );
            })}
          </nav>
          <main>{pane === "all" ? <SiteGrid open={setPane} /> : <SitePage key={pane} site={pane} openSync={(mode) => setSync({ site: pane, mode })} />}</main>
        </div>
      </div>
      {sync && <SyncDialog site={sync.site} mode={sync.mode} onBusy={onSyncBusy} onClose={() => setSync(null)} />}
    </div>
  );
}

function SiteGrid({ open }: { open: (s: SiteId) => void }) {
  const snap = useTracking();
  const store = trackingStore();
  return (
    <section>
      <h3>Tracking sites</h3>
      <p>Connect the sites where you keep your reading list. What you read in Varnel moves each one forward, and you can import from any of them.</p>
      <div className="tracking-grid">
        {SITE_ORDER.map((s) => {
          const c = store.clients.get(s);
          const signedIn = store.isSignedIn(s);
          const { label, dot } = stateLabel(c, snap.t[s], snap, signedIn);
          const user = snap.t[s].auth?.user?.name;
          const name = `${SITE_NAMES[s]}: ${signedIn ? `connected as ${user || "you"}` : label}`;
          return (
            <button key={s} type="button" className="tracking-site-card" aria-label={name} onClick={() => open(s)}>
              <TrackerMark site={s} size={40} />
              <strong>{SITE_NAMES[s]}</strong>
              <small>{c?.site ?? ""}</small>
              {c && <span>Keeps {keepsText(c)}.</span>}
              <span>
                <span className={`tracking-dot ${dot}`} />
                {signedIn ? user : c?.configured ? KIND_TEXT[c.login] : label}
              </span>
              <span>{signedIn ? "Manage" : c?.configured ? "Connect" : "Details"} ›</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

// The site's home page from its bare host name.
const homeUrl = (host: string) => `${/^(127\.0\.0\.1|localhost)(:|$)/.test(host) ? "http" : "https"}://${host}`;

function SitePage({ site, openSync }: { site: SiteId; openSync: (mode: SyncMode) => void }) {
  const snap = useTracking();
  const store = trackingStore();
  const c = store.clients.get(site);
  const st = snap.t[site];
  const signedIn = store.isSignedIn(site);
  const name = c?.name ?? SITE_NAMES[site];
  const user = st.auth?.user;
  const [finding, setFinding] = useState<LibrarySeries | null>(null);
  return (
    <section className="tracking-site-page">
      <header>
        <TrackerMark site={site} size={48} />
        <h3>{name}</h3>
        {c && (
          <a
            href={homeUrl(c.site)}
            onClick={(e) => {
              e.preventDefault();
              store.openExternal(homeUrl(c.site));
            }}
          >
            {c.site}
          </a>
        )}
      </header>
      {c && <p>Keeps {keepsText(c)}.</p>}
      <h4>Account</h4>
      {signedIn ? (
        <div className="tracking-account">
          {user?.avatar ? <img src={user.avatar} alt="" width={36} height={36} /> : <TrackerMark site={site} size={36} />}
          <span>{user?.name || "Connected"}</span>
          {user?.url && (
            <a
              href={user.url}
              onClick={(e) => {
                e.preventDefault();
                store.openExternal(user.url);
              }}
            >
              Your profile
            </a>
          )}
          <button type="button" onClick={() => store.disconnect(site)}>
            Disconnect
          </button>
        </div>
      ) : !c?.configured ? (
        <p>{name} needs Varnel to be registered with it first. It's coming in a later update.</p>
      ) : c.login === "oauth" ? (
        <div className="tracking-connect">
          <p>Varnel opens {c.site} in your browser to sign in, then comes back here. Your sign-in stays on this computer.</p>
          {st.error && (
            <p className="tracking-error" role="alert">
              {st.error}
            </p>
          )}
          <button type="button" onClick={() => void store.startConnect(site)}>
            {st.pending ? "Try again" : `Connect ${name}`}
          </button>
          {st.pending && <p>Waiting for {name}… finish signing in in your browser.</p>}
        </div>
      ) : (
        <ConnectForm site={site} client={c} siteError={st.error} />
      )}
      {signedIn && (
        <>
          <h4>
            Sync{" "}
            <small>
              {st.syncing ? "Sending…" : st.lastSync?.error ? <span className="tracking-error">{st.lastSync.error}</span> : st.lastSync ? `Last sent ${relativeTime(st.lastSync.at)}${st.lastSync.sent ? ` · ${st.lastSync.sent} series` : ""}` : ""}
            </small>
          </h4>
          <SwitchRow
            label="Send my progress as I read"
            note={snap.on ? "A little after you stop reading, chapters and volumes go out. Progress there never goes down." : "Tracking is off for every site. Turn it on at the top."}
            on={st.on}
            set={(v) => store.setSiteOn(site, v)}
          />
          <SwitchRow label="Add series that aren't on my list" note={`Off: only series already on your ${name} list move forward.`} on={st.prefs.autoAdd} disabled={!st.on} set={(v) => store.setSitePrefs(site, { autoAdd: v })} />
          <SwitchRow label="Show it on series pages" note={`The ${name} pill next to a series' other links.`} on={st.prefs.chip} set={(v) => store.setSitePrefs(site, { chip: v })} />
          <div className="tracking-buttons">
            <button type="button" onClick={() => openSync("pull")}>
              Import from {name}…
            </button>
            <button type="button" disabled={st.syncing} onClick={() => openSync("push")}>
              Send to {name}…
            </button>
            <button type="button" disabled={st.listLoading} onClick={() => void store.refreshList(site, { force: true }).catch(() => {})}>
              {st.listLoading ? "Refreshing…" : "Refresh your list"}
            </button>
            {st.list && <span>{st.list.entries.length} on your list</span>}
          </div>
        </>
      )}
      {c?.configured && <YourSeries site={site} onFind={setFinding} />}
      {c && finding && <TrackerMatchDialog client={c} series={finding} onClose={() => setFinding(null)} />}
    </section>
  );
}

// The token or the login stays in this form's state until it is sent; the
// store keeps only the sign-in record, in the credential store.
function ConnectForm({ site, client, siteError }: { site: SiteId; client: TrackerClient; siteError: string }) {
  const store = trackingStore();
  const token = client.login === "token";
  const fields = token ? [{ key: "token" as const, label: "Access token", type: "password" as const }] : (client.loginFields ?? []);
  const blank = Object.fromEntries(fields.map((f) => [f.key, ""])) as Record<string, string>;
  const [values, setValues] = useState(blank);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const empty = fields.some((f) => !(values[f.key] ?? "").trim());
  const submit = async () => {
    setBusy(true);
    setError("");
    try {
      if (token) await store.connectToken(site, values.token ?? "");
      else await store.connectPassword(site, { username: values.username ?? "", password: values.password ?? "" });
      setValues(blank);
    } catch (err) {
      setError((err instanceof Error && err.message) || `${client.name} didn't sign you in.`);
    } finally {
      setBusy(false);
    }
  };
  const shown = error || siteError;
  return (
    <form
      className="tracking-connect tracking-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy && !empty) void submit();
      }}
    >
      {token && client.tokenHelp && (
        <p>
          {client.tokenHelp.label}{" "}
          <a
            href={client.tokenHelp.url}
            onClick={(e) => {
              e.preventDefault();
              store.openExternal(client.tokenHelp!.url);
            }}
          >
            Open {client.site}
          </a>
        </p>
      )}
      {!token && client.loginNote && <p>{client.loginNote}</p>}
      {fields.map((f) => (
        <label key={f.key}>
          {f.label}
          <input
            type={f.type}
            autoComplete={token ? "off" : f.key === "password" ? "current-password" : "username"}
            aria-label={f.label}
            spellCheck={false}
            value={values[f.key] ?? ""}
            onChange={(e) => setValues((v) => ({ ...v, [f.key]: e.target.value }))}
          />
        </label>
      ))}
      {shown && (
        <p className="tracking-error" role="alert">
          {shown}
        </p>
      )}
      <button type="submit" disabled={busy || empty}>
        {busy ? "Signing in…" : `Connect ${client.name}`}
      </button>
    </form>
  );
}

function SwitchRow({ label, note, on, set, disabled }: { label: string; note: string; on: boolean; set: (v: boolean) => void; disabled?: boolean }) {
  return (
    <div className="tracking-switch-row">
      <div>
        <div>{label}</div>
        <small>{note}</small>
      </div>
      <Switch on={on} onChange={set} label={label} disabled={disabled} />
    </div>
  );
}
