// The Downloads screen: what runs and waits, what finished, the account's
// history and the data this computer used.
import { useEffect, useMemo, useState } from "react";
import { PageHeader } from "../components/PageHeader";
import { useShell, type ScreenProps } from "../model/context";
import { hasBackend } from "../platform";
import { HistorySection } from "../account";
import { useDownloadActions, useUsage, type DownloadActions } from "./screenActions";
import { useDownloadItems, useDownloadProgress, useNextStartAt, downloadQueue } from "./downloads";
import { spacingMs } from "./queue";
import { incompleteVolumes, isUnfinished, type DownloadItem } from "./records";
import {
  countdown,
  deleteTargets,
  entryLine,
  entryNotes,
  finishedLine,
  folderOf,
  headLine,
  largeQueue,
  percent,
  progressLabel,
  speedText,
  STATUS_LABEL,
  usageAmount,
} from "./screenLogic";
import "./downloads.css";

const loadedCovers = new Set<string>();

export default function DownloadsScreen(_props: ScreenProps) {
  const items = useDownloadItems();
  const nextStartAt = useNextStartAt();
  useDownloadProgress();
  const shell = useShell();
  const act = useDownloadActions(shell);
  const spacingSec = spacingMs() / 1000;
  const [selecting, setSelecting] = useState(false);
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const [now, setNow] = useState(() => Date.now());
  const canDelete = hasBackend();

  useEffect(() => {
    setNow(Date.now());
    if (!(nextStartAt > Date.now())) return;
    const t = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(t);
  }, [nextStartAt]);

  const open = items.filter((e) => isUnfinished(e.status));
  const finished = useMemo(
    () => items.filter((e) => !isUnfinished(e.status)).sort((a, b) => (b.finishedAt ?? 0) - (a.finishedAt ?? 0)),
    [items],
  );
  const done = finished.filter((e) => e.status === "done");
  const chosen = done.filter((e) => picked.has(e.id));
  const warn = largeQueue(items, spacingSec);
  const waitFor = countdown(nextStartAt, now);
  const firstQueued = open.find((e) => e.status === "queued")?.id;

  const toggle = (id: string) =>
    setPicked((s) => {
      const n = new Set(s);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });

  return (
    <div className="screen downloads-screen">
      <PageHeader
        title="Downloads"
        subtitle={headLine(items, spacingSec)}
        right={
          <>
            {done.length > 0 && canDelete && !selecting && (
              <button type="button" className="btn small" onClick={() => setSelecting(true)}>
                Select
              </button>
            )}
            {selecting && (
              <button
                type="button"
                className="btn small"
                onClick={() => {
                  setSelecting(false);
                  setPicked(new Set());
                }}
              >
                Done
              </button>
            )}
            {finished.length > 0 && (
              <button type="button" className="btn small" onClick={act.onClearFinished}>
                Clear finished
              </button>
            )}
          </>
        }
      />
      {warn && (
        <div className="dl-warning" role="note">
          <strong>{warn.title}</strong>
          <p>{warn.text}</p>
        </div>
      )}
      {selecting && (
        <div className="dl-selectbar">
          <button type="button" className="btn small" onClick={() => setPicked(new Set(done.map((e) => e.id)))}>
            Select all
          </button>
          <span>{chosen.length} selected</span>
          <button
            type="button"
            className="btn small danger"
            disabled={!chosen.length}
            onClick={() => void act.onDeleteMany(chosen).then((ok) => ok && setPicked(new Set()))}
          >
            Delete {chosen.length}
          </button>
        </div>
      )}
      {items.length === 0 && (
        <div className="dl-empty">
          <h2>No downloads yet</h2>
          <p>
            Open a series you don't own in Discover and choose <b>Download</b>. They'll download here, one after another.
          </p>
          <button type="button" className="btn primary" onClick={act.onGoDiscover}>
            Browse Discover
          </button>
        </div>
      )}
      {open.length > 0 && (
        <section className="dl-section">
          <h2>
            In progress <span className="dl-count">· {open.length}</span>
          </h2>
          {open.map((e) => (
            <Entry key={e.id} e={e} act={act} canDelete={canDelete} startsIn={e.id === firstQueued ? waitFor : 0} />
          ))}
        </section>
      )}
      {finished.length > 0 && (
        <section className="dl-section">
          <h2>
            Finished <span className="dl-count">· {finished.length}</span>
          </h2>
          {finished.map((e) => (
            <div key={e.id} className="dl-pickrow">
              {selecting && e.status === "done" && (
                <input type="checkbox" className="check" aria-label={`Select ${e.title}`} checked={picked.has(e.id)} onChange={() => toggle(e.id)} />
              )}
              <Entry e={e} act={act} canDelete={canDelete} startsIn={0} />
            </div>
          ))}
        </section>
      )}
      <HistorySection finished={done.length} />
      <Usage />
    </div>
  );
}

function Cover({ e, big, act }: { e: DownloadItem; big: boolean; act: DownloadActions }) {
  const [state, setState] = useState<"loading" | "ok" | "failed">(e.cover ? (loadedCovers.has(e.cover) ? "ok" : "loading") : "failed");
  const w = big ? 72 : 42;
  const done = e.status === "done";
  return (
    <div className="dl-cover" style={{ width: w, height: Math.round(w * 1.43) }}>
      {e.cover && state !== "failed" && (
        <img
          src={e.cover}
          alt=""
          hidden={state === "loading"}
          onLoad={() => {
            loadedCovers.add(e.cover);
            setState("ok");
          }}
          onError={() => setState("failed")}
        />
      )}
      {state === "loading" && <span className="dl-spinner" aria-hidden />}
      {state === "failed" && <span className="dl-book" aria-hidden />}
      {done && (
        <>
          <button type="button" className="dl-cover-open" title={`Open ${e.title} in your library`} onClick={() => act.onOpenSeries(e)} />
          <button type="button" className="dl-play" title={`Read ${e.title} now`} onClick={() => act.onPlayVolume(e)}>
            ▶
          </button>
        </>
      )}
    </div>
  );
}

function Entry({ e, act, canDelete, startsIn }: { e: DownloadItem; act: DownloadActions; canDelete: boolean; startsIn: number }) {
  const p = downloadQueue()?.progress.get(e.id);
  const active = e.status === "active";
  const showProgress = active || (e.status === "paused" && !!p);
  const targets = deleteTargets(e);
  const offerDelete = canDelete && targets.length > 0;
  const pill = e.status === "queued" && startsIn > 0 ? `Starts in ${startsIn}s` : STATUS_LABEL[e.status];
  const folder = e.status === "queued" ? "" : folderOf(e);
  const speed = active ? speedText(p?.bytes_per_sec ?? 0) : "";
  return (
    <div className={`dl-entry${active ? " dl-active" : ""}`} data-status={e.status} data-id={e.id}>
      <Cover e={e} big={active} act={act} />
      <div className="dl-body">
        <div className="dl-titlerow">
          {e.status === "done" ? (
            <button type="button" className="dl-title link" onClick={() => act.onOpenSeries(e)}>
              {e.title}
            </button>
          ) : (
            <span className="dl-title">{e.title}</span>
          )}
          <span className={`dl-pill dl-pill-${e.status}${startsIn > 0 ? " dl-pill-countdown" : ""}`}>{pill}</span>
        </div>
        <div className="dl-line">{entryLine(e)}</div>
        {finishedLine(e) && <div className="dl-line dl-when">{finishedLine(e)}</div>}
        {showProgress && (
          <div className={`dl-progress${e.status === "paused" ? " dl-paused" : ""}`}>
            <div className="dl-progress-text">
              <span>{progressLabel(e.status, p)}</span>
              {speed && <span className="dl-speed">{speed}</span>}
              <span className="dl-pct">{percent(p)}%</span>
            </div>
            <div className="dl-bar">
              <div style={{ width: `${percent(p)}%` }} />
            </div>
          </div>
        )}
        {e.status === "error" && e.error && <div className="dl-error">{e.error}</div>}
        {entryNotes(e).map((n) => (
          <div key={n.text} className="dl-note">
            <span aria-hidden>{n.icon}</span> {n.text}
          </div>
        ))}
      </div>
      <div className="dl-buttons">
        {active && (
          <>
            <button type="button" className="btn small" onClick={() => act.onPause(e.id)}>
              Pause
            </button>
            <button type="button" className="btn small" onClick={act.onCancel}>
              Cancel
            </button>
          </>
        )}
        {e.status === "paused" && (
          <button type="button" className="btn small" onClick={() => act.onResume(e.id)}>
            Resume
          </button>
        )}
        {folder && (
          <button type="button" className="btn small ghost" title="Open the series folder on disk" onClick={() => act.onOpenFolder(folder)}>
            Open folder
          </button>
        )}
        {offerDelete && (
          <button
            type="button"
            className="btn small danger"
            title={e.status === "cancelled" ? "Delete the partially downloaded files" : "Delete downloaded files"}
            onClick={() => void act.onDelete(e)}
          >
            Delete
          </button>
        )}
        {(e.status === "error" || e.status === "cancelled" || incompleteVolumes(e).length > 0) && (
          <button type="button" className="btn small" onClick={() => void act.onRetry(e)}>
            Retry
          </button>
        )}
        {!active && (
          <button type="button" className="btn small ghost" title="Remove" aria-label="Remove" onClick={() => act.onRemove(e.id)}>
            ×
          </button>
        )}
      </div>
    </div>
  );
}


function Usage() {
  const u = useUsage();
  if (!(u.all > 0)) return null;
  const cells: [string, number][] = [
    ["Today", u.today],
    ["7 days", u.week],
    ["30 days", u.month],
    ["12 months", u.year],
    ["All time", u.all],
  ];
  return (
    <section className="dl-section dl-usage">
      <h2>Data used on this device</h2>
      <div className="dl-usage-row">
        {cells.map(([label, v]) => (
          <div key={label}>
            <span className="dl-usage-label">{label}</span>
            <span className="dl-usage-value">{usageAmount(v)}</span>
          </div>
        ))}
      </div>
    </section>
  );
}
