// The Suwayomi card of the Plugins screen, its install prompt and the
// "Manage Suwayomi" dialog.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { InfoTip } from "../components/InfoTip";
import { useEscapeToClose, useModalFocus } from "../components/modal";
import { reducedMotion } from "../theme";
import { LINKS, listSources, openUrl, type SourceInfo } from "./api";
import { extensionsUrl, sourceGroups } from "./links";
import {
  BUSY,
  cardCase,
  lastCheckText,
  unreachableAt,
  onSuwayomiRequest,
  phaseOf,
  PILLS,
  progressPercent,
  takeSuwayomiRequest,
  type Action,
  type PanelActions,
  type PanelState,
  type Phase,
  type Progress,
  type PluginsRequest,
} from "./panel";
import { ServerImage } from "./ServerImage";
import { idleMinutes, loadConn, MANAGED_URL, passwordInKeyring, saveConn, storedUrl } from "./settings";
import { useSuwayomiPanel } from "./usePanel";
import "./sources.css";

const DESCRIPTION =
  "A free, separate app that fetches manga from online sources. Varnel connects to it so Discover can offer series you don't own yet — it is not bundled with Varnel.";

function Pill({ phase }: { phase: Phase }) {
  return (
    <span className={`suwa-pill ${phase}`} data-phase={phase}>
      {PILLS[phase]}
    </span>
  );
}

function ProgressView({ p, withDetail }: { p: Progress; withDetail?: boolean }) {
  if (p.phase === "error")
    return (
      <>
        <p className="suwa-error">{p.label}</p>
        {withDetail && "detail" in p && p.detail && p.detail !== p.label && (
          <Folded title="Details">
            <p className="suwa-detail">{p.detail}</p>
          </Folded>
        )}
      </>
    );
  const pct = progressPercent(p);
  return (
    <div className="suwa-progress" role="status">
      <span>
        {p.label}
        {pct !== null && ` ${pct}%`}
      </span>
      <div className={`suwa-bar${pct === null ? " indeterminate" : ""}`}>
        <span style={pct === null ? undefined : { width: `${pct}%` }} />
      </div>
    </div>
  );
}

function ActionButton({ s, action, label, onClick, primary }: { s: PanelState; action: Action; label: string; onClick(): void; primary?: boolean }) {
  return (
    <button type="button" className={`btn${primary ? " primary" : ""}`} disabled={s.busy !== null} onClick={onClick}>
      {s.busy === action ? BUSY[action] : label}
    </button>
  );
}

function ResultText({ r }: { r: { ok: boolean; text: string } | null }) {
  if (!r) return null;
  return <p className={`suwa-result${r.ok ? " ok" : ""}`}>{r.text}</p>;
}

export function SuwayomiCard() {
  const { s, actions } = useSuwayomiPanel();
  const [dialog, setDialog] = useState(false);
  const [prompt, setPrompt] = useState(false);
  const [focus, setFocus] = useState(0);
  const [request, setRequest] = useState<PluginsRequest | null>(takeSuwayomiRequest);
  const phase = phaseOf(s.ping, s.status);
  const known = s.status !== null && s.ping !== null;

  useEffect(
    () =>
      onSuwayomiRequest(() => {
        setRequest(takeSuwayomiRequest());
      }),
    [],
  );
  useEffect(() => {
    if (!request || !known) return;
    setRequest(null);
    if (request === "install") {
      if (phase === "absent" && s.managed) setPrompt(true);
    } else {
      setDialog(true);
      setFocus((n) => n + 1);
    }
  }, [request, known, phase, s.managed]);

  const c = cardCase(s, phase);
  const main: Record<NonNullable<typeof c.button>, ReactNode> = {
    details: (
      <button type="button" className="btn" onClick={() => setDialog(true)}>
        Details
      </button>
    ),
    "add-source": (
      <button type="button" className="btn primary" onClick={() => setDialog(true)}>
        Add a source
      </button>
    ),
    update: <ActionButton s={s} action="update" label="Update" onClick={() => void actions.update()} primary />,
    open: (
      <button type="button" className="btn primary" onClick={() => openUrl(storedUrl())}>
        Open
      </button>
    ),
    start: <ActionButton s={s} action="start" label={phase === "paused" ? "Start now" : "Start server"} onClick={() => void actions.start()} primary />,
    install: (
      <button type="button" className="btn primary" disabled={s.busy !== null} onClick={() => setPrompt(true)}>
        {s.busy === "install" ? BUSY.install : "Install"}
      </button>
    ),
    get: (
      <button type="button" className="btn primary" onClick={() => openUrl(LINKS.release)}>
        Get Suwayomi
      </button>
    ),
  };

  return (
    <section className="card suwa-card" aria-label="Suwayomi" data-phase={phase}>
      <header>
        <h3>Suwayomi</h3>
        <span className="card-tagline">Source server</span>
        {s.ping?.connected && s.ping.version && <span className="suwa-version">{s.ping.version}</span>}
        <Pill phase={phase} />
      </header>
      <p>{DESCRIPTION}</p>
      <ul>
        <li>✓ Browse online sources for series you don't own yet</li>
        <li>✓ Download chapters straight into your library</li>
        <li>✓ {s.managed ? "Varnel installs, runs and updates it for you" : "Connects to a Suwayomi you run yourself"}</li>
      </ul>
      <div className="suwa-note">{c.progress && s.progress ? <ProgressView p={s.progress} /> : <p className={s.progress?.phase === "error" ? "suwa-error" : ""}>{c.note}</p>}</div>
      <div className="suwa-buttons">
        {c.button && main[c.button]}
        <button type="button" className="btn" onClick={() => setDialog(true)}>
          Manage
        </button>
      </div>
      {prompt && phase === "absent" && (
        <InstallPrompt
          onClose={() => setPrompt(false)}
          onInstall={() => {
            setPrompt(false);
            void actions.install();
          }}
        />
      )}
      {dialog && <ManageDialog s={s} actions={actions} phase={phase} focus={focus} onClose={() => setDialog(false)} />}
    </section>
  );
}

function Modal({ label, className, onClose, children }: { label: string; className: string; onClose(): void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  useEscapeToClose(onClose);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} className={`modal ${className}`} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

function InstallPrompt({ onClose, onInstall }: { onClose(): void; onInstall(): void }) {
  return (
    <Modal label="Install Suwayomi?" className="suwa-prompt" onClose={onClose}>
      <p className="suwa-eyebrow">Install Suwayomi</p>
      <h2>Install Suwayomi?</h2>
      <p>
        Suwayomi is a free, <strong>open-source</strong> manga server made by a separate project — <strong>not by Varnel</strong>. Varnel downloads it
        (~330 MB, once) and runs it in the background as the engine that fetches chapters. You can read more about it before continuing.
      </p>
      <div className="suwa-buttons">
        <button type="button" className="btn" onClick={() => openUrl(LINKS.website)}>
          Read about Suwayomi ↗
        </button>
        <span className="suwa-spacer" />
        <button type="button" className="btn" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn primary" onClick={onInstall}>
          Download &amp; install
        </button>
      </div>
    </Modal>
  );
}

// A section that opens on its title; `open` and `onToggle` hold it from outside.
function Folded({ title, children, open, onToggle }: { title: string; children: ReactNode; open?: boolean; onToggle?(open: boolean): void }) {
  return (
    <details className="suwa-fold fold" open={open} onToggle={onToggle && ((e) => onToggle(e.currentTarget.open))}>
      <summary>{title}</summary>
      {children}
    </details>
  );
}

// `focusUrl` counts the asks to change the address: each one puts the
// cursor in the address field.
function ConnectionFields({ focusUrl = 0 }: { focusUrl?: number }) {
  const urlRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!focusUrl) return;
    urlRef.current?.focus();
    urlRef.current?.select();
  }, [focusUrl]);
  const [conn, setConn] = useState({ url: "", username: "", password: "" });
  const [keyring, setKeyring] = useState(passwordInKeyring);
  useEffect(() => {
    void loadConn().then((c) => {
      setConn({ ...c, url: storedUrl() === MANAGED_URL ? "" : c.url });
      setKeyring(passwordInKeyring());
    });
  }, []);
  const field = (key: "url" | "username" | "password") => ({
    value: conn[key],
    onChange: (e: { target: { value: string } }) => setConn((c) => ({ ...c, [key]: e.target.value })),
    onBlur: () =>
      void saveConn({ [key]: conn[key] }).then(async () => {
        if (key !== "password") {
          const c = await loadConn();
          setConn((cur) => ({ ...cur, password: c.password }));
        }
        setKeyring(passwordInKeyring());
      }),
  });
  return (
    <div className="suwa-fields house-controls">
      <label>
        <span>
          Server URL{" "}
          <InfoTip
            label="Server URL"
            title="Server URL"
            body={`Leave it at ${MANAGED_URL} for the managed server. Point it elsewhere to connect to a Suwayomi running in Docker or on another machine.`}
          />
        </span>
        <input ref={urlRef} type="url" placeholder={MANAGED_URL} spellCheck={false} {...field("url")} />
      </label>
      <label>
        <span>
          Username <em>(optional)</em>
        </span>
        <input type="text" autoComplete="off" spellCheck={false} {...field("username")} />
      </label>
      <label>
        <span>
          Password <em>(optional)</em>
        </span>
        <input type="password" autoComplete="new-password" {...field("password")} />
        {!keyring && <span className="suwa-keyring-note">No system keyring answered, so the password is kept for this run only.</span>}
      </label>
    </div>
  );
}

function SourceList({ highlight }: { highlight: boolean }) {
  const [list, setList] = useState<SourceInfo[] | null>(null);
  const [failed, setFailed] = useState(false);
  const load = useCallback(() => {
    setList(null);
    setFailed(false);
    listSources().then(
      (l) => (l.length ? setList(l) : setFailed(true)),
      () => setFailed(true),
    );
  }, []);
  useEffect(load, [load]);
  const groups = list ? sourceGroups(list) : [];
  return (
    <div className={`suwa-sources${highlight ? " highlight" : ""}`} data-part="sources">
      <div className="suwa-sources-head">
        <strong>
          Your sources{groups.length > 0 && ` · ${groups.length}`}
        </strong>
        <span className="suwa-spacer" />
        <button type="button" className="btn small" onClick={load}>
          Refresh
        </button>
        <button type="button" className="btn small" onClick={() => openUrl(extensionsUrl())}>
          Add more sources ↗
        </button>
      </div>
      {failed ? (
        <p className="suwa-error">Couldn't read the source list from Suwayomi.</p>
      ) : !list ? (
        <p>Loading your sources…</p>
      ) : (
        <ul className="suwa-source-list">
          {groups.map((g) => {
            const langs = g.langs.slice(0, 3).join(", ") + (g.langs.length > 3 ? ` +${g.langs.length - 3}` : "");
            return (
              <li key={g.name} title={`${g.name} (${g.langs.join(", ")})`}>
                {g.icon ? <ServerImage path={g.icon} alt="" className="suwa-icon" /> : <span className="suwa-icon" />}
                <span className="suwa-source-name">{g.name}</span>
                {langs && <span className="suwa-langs">{langs}</span>}
              </li>
            );
          })}
        </ul>
      )}
      <p className="suwa-hint">
        Add more opens Suwayomi's Extensions page in your browser. Install one there, then press Refresh here. Compare what each source has for a series
        in Discover › Sources.
      </p>
    </div>
  );
}

function ManageDialog({ s, actions, phase, focus, onClose }: { s: PanelState; actions: PanelActions; phase: Phase; focus: number; onClose(): void }) {
  const p = s.ping;
  const connected = !!p?.connected;
  const running = !!s.status?.running;
  const sourcesRef = useRef<HTMLDivElement>(null);
  const [highlight, setHighlight] = useState(false);
  const minutes = idleMinutes();

  useEffect(() => {
    if (!focus) return;
    setHighlight(true);
    const el = sourcesRef.current;
    el?.scrollIntoView?.({ behavior: reducedMotion() ? "auto" : "smooth", block: "start" });
    const t = setTimeout(() => setHighlight(false), 6000);
    return () => clearTimeout(t);
  }, [focus]);

  // A server the user runs is never offered the managed install; a managed
  // one that runs but fails its checks is offered only what fits.
  const ownUrl = s.ownUrl ?? "";
  const starting = s.managed && phase === "starting";
  const offerInstall = s.managed && phase === "absent" && !ownUrl;
  // an own server that doesn't answer: try again, or change its address
  const ownDown = !!ownUrl && !connected && !starting;
  const [connOpen, setConnOpen] = useState(false);
  const [focusUrl, setFocusUrl] = useState(0);
  const changeAddress = () => {
    setConnOpen(true);
    setFocusUrl((n) => n + 1);
  };
  const upToDate = running && s.update && !s.update.update_available && s.update.current;
  return (
    <Modal label="Manage Suwayomi" className="suwa-dialog" onClose={onClose}>
      <h2>Manage Suwayomi</h2>
      <div className="suwa-head">
        <Pill phase={phase} />
        {connected && p?.version && <span>v{p.version.replace(/^v/, "")}</span>}
        {upToDate && <span className="suwa-uptodate">up to date</span>}
      </div>
      {connected && running && s.update?.update_available && (
        <div className="suwa-banner">
          <span>Update available{s.update.latest ? ` · ${s.update.latest}` : ""}</span>
          <ActionButton s={s} action="update" label="Update" onClick={() => void actions.update()} primary />
        </div>
      )}
      {s.progress && <ProgressView p={s.progress} withDetail />}
      {!connected && !s.progress && (ownUrl || starting) && <p className="suwa-error">{ownUrl && !starting ? unreachableAt(ownUrl) : lastCheckText(p)}</p>}

      <div className="suwa-buttons">
        {connected && (
          <button type="button" className="btn primary" onClick={() => openUrl(storedUrl())}>
            Open Suwayomi
          </button>
        )}
        {s.managed && (phase === "paused" || phase === "stopped") && (
          <ActionButton s={s} action="start" label={phase === "paused" ? "Start now" : "Start server"} onClick={() => void actions.start()} primary />
        )}
        {offerInstall && (
          <>
            <ActionButton s={s} action="install" label="Install automatically" onClick={() => void actions.install()} primary />
            <button type="button" className="btn" onClick={() => openUrl(LINKS.release)}>
              Download manually
            </button>
          </>
        )}
        {!offerInstall && !starting && !connected && !ownUrl && (
          <>
            <button type="button" className="btn primary" onClick={() => openUrl(LINKS.release)}>
              Get Suwayomi
            </button>
            <button type="button" className="btn" onClick={() => openUrl(LINKS.website)}>
              Learn more
            </button>
          </>
        )}
        <ActionButton s={s} action="test" label="Test connection" onClick={() => void actions.test()} primary={ownDown} />
        {ownDown && (
          <button type="button" className="btn" onClick={changeAddress}>
            Change address
          </button>
        )}
      </div>
      <ResultText r={s.result} />

      {offerInstall ? (
        <p className="suwa-hint">{s.busy === "install" ? "This downloads ~330 MB once. Keep this window open." : "Auto-detecting a running Suwayomi…"}</p>
      ) : (
        !connected &&
        !starting &&
        !ownUrl && (
          <ol className="suwa-steps">
            <li>Download &amp; install Suwayomi for your OS.</li>
            <li>
              Open it — it runs at <code>127.0.0.1:4567</code>.
            </li>
            <li>Come back here — Varnel connects automatically.</li>
          </ol>
        )
      )}

      <div ref={sourcesRef}>
        {connected && p && p.sources > 0 && <SourceList highlight={highlight} />}
        {connected && p && p.sources === 0 && (
          <div className={`suwa-add-source${highlight ? " highlight" : ""}`} data-part="sources">
            <h3>
              Almost there — add a source{" "}
              <InfoTip
                label="Why this step is manual"
                title="Why this step is manual"
                body="Suwayomi is connected but has no sources yet. Sources come from an extension store you add inside Suwayomi. Suwayomi keeps this step manual on purpose — it doesn't ship or auto-add source repositories, and choosing one is your call — so Varnel can't do it for you. It's a one-time setup."
              />
            </h3>
            <h4>1. Add an extension store in Suwayomi</h4>
            <p>
              In Suwayomi go to <strong>Browse → Extension → Settings → Extension stores → Add extension store</strong>, then in <strong>Extensions</strong>{" "}
              install an English source (e.g. Weeb Central).
            </p>
            <div className="suwa-buttons">
              <button type="button" className="btn small" onClick={() => openUrl(LINKS.guide)}>
                Guide: extension stores &amp; sources ↗
              </button>
              <button type="button" className="btn small" onClick={() => openUrl(LINKS.source)}>
                Suwayomi on GitHub ↗
              </button>
            </div>
            <h4>
              2. Install Weeb Central from here{" "}
              <InfoTip
                label="One-click install"
                title="One-click install"
                body="Once a repository is added, Varnel can install Weeb Central for you in one click — no trip back into Suwayomi's Extensions tab."
              />
            </h4>
            <div className="suwa-buttons">
              <ActionButton s={s} action="source" label="Install Weeb Central" onClick={() => void actions.source()} primary />
              <ActionButton s={s} action="recheck" label="I added a repository — check again" onClick={() => void actions.recheck()} />
            </div>
            <ResultText r={s.sourceResult} />
          </div>
        )}
      </div>

      <Folded title="Connection details" open={connOpen} onToggle={setConnOpen}>
        <ConnectionFields focusUrl={focusUrl} />
      </Folded>

      <Folded title="How Suwayomi works & how to set it up">
        <p>
          Suwayomi is a separate manga server. Varnel talks to it over HTTP; it fetches chapters from the online <strong>sources</strong> (extensions) you
          enable, then Varnel downloads and organizes them.
        </p>
        <ol>
          <li>
            <strong>Install &amp; start the server.</strong> Varnel can install and run it for you, or connect to one you run yourself.
          </li>
          <li>
            <strong>Add a source.</strong> Add an extension store in Suwayomi, then install a source from it.
          </li>
          <li>
            <strong>Cloudflare-protected sources.</strong> Sources behind Cloudflare need FlareSolverr set up in Suwayomi.
          </li>
          <li>
            <strong>Download speed lives in the source.</strong> Speed is the source's own; the Downloads screen shows it per download.
          </li>
        </ol>
        <p>You'll find more on setting up repositories and sources in these links. Still have questions? Join the Varnel Discord — we're happy to help.</p>
        <div className="suwa-buttons">
          <button type="button" className="btn small" onClick={() => openUrl(LINKS.guide)}>
            Mihon: repositories &amp; sources ↗
          </button>
          <button type="button" className="btn small" onClick={() => openUrl(LINKS.source)}>
            Suwayomi on GitHub ↗
          </button>
          <button type="button" className="btn small" onClick={() => openUrl(LINKS.discord)}>
            Join the Varnel Discord ↗
          </button>
        </div>
      </Folded>

      {s.managed && (s.status?.installed || running) && (
        <div className="suwa-local">
          <h3>Server on this computer</h3>
          <p>
            {running ? "Varnel runs and updates it for you." : "Installed, not running."}
            {s.status?.address && ` It listens on ${s.status.address} only, so other devices can't reach it.`}
            {minutes > 0 && ` Turns off after ${minutes} min unused (Settings › Downloads).`}
          </p>
          {s.confirming ? (
            <div className="suwa-confirm">
              <p>
                This removes the managed Suwayomi server and its sources and settings from this device. Your downloaded manga stay in your library. You can
                reinstall it any time with “Install automatically”.
              </p>
              <div className="suwa-buttons">
                <button type="button" className="btn" disabled={s.busy !== null} onClick={() => actions.cancelConfirm()}>
                  Cancel
                </button>
                <ActionButton s={s} action="uninstall" label="Delete the server" onClick={() => void actions.uninstall()} />
              </div>
            </div>
          ) : (
            <div className="suwa-buttons">
              {running && <ActionButton s={s} action="stop" label="Stop server" onClick={() => void actions.stop()} />}
              <button type="button" className="btn danger-text" disabled={s.busy !== null} onClick={() => actions.confirm()}>
                Uninstall
              </button>
            </div>
          )}
        </div>
      )}
      <div className="suwa-buttons suwa-close">
        <span className="suwa-spacer" />
        <button type="button" className="btn" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
