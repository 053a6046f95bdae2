// The Optimize screen: choose a series or folder, see its analysis, a live
// preview and an estimate, set format, quality, size, grayscale and CPU
// use, pick units, run, stop, resume and undo. Everything it shows lives
// in the Optimize screen state (state.ts); the rules in logic.ts.
import { useEffect, useMemo, useState } from "react";
import { useEscapeToClose } from "../components/modal";
import { PageHeader } from "../components/PageHeader";
import { useCovers } from "../library";
import { openFolder } from "../library";
import { useShell, type ScreenProps } from "../model/context";
import { useLibraryList } from "../model/library";
import type { OptimizeUnit } from "../model/wire";
import {
  CPU_HINT,
  cpuAdvice,
  cpuLabel,
  cpuMax,
  cpuRecommended,
  cpuWarning,
  estimateBytes,
  estimatePercent,
  formatBytes,
  formatDuration,
  lastComponent,
  listedSeries,
  notSmaller,
  pickedShare,
  plural,
  profileMatches,
  profileTip,
  recommendation,
  runButton,
  saving,
  savingText,
  savingWords,
  undoQuestion,
  type OptimizeHistoryEntry,
  type SortKey,
} from "./logic";
import { optimizeSort } from "./settings";
import { optimizeState, useOptimizeState } from "./state";
import "./optimize.css";

const SUBTITLE = "Shrink volumes by re-encoding their pages, with a preview before anything changes and an undo afterwards.";
const noSkip = (): boolean => false;

const PRESETS = [
  { label: "Best quality", format: "webp", quality: 92 },
  { label: "Balanced", format: "avif", quality: 62 },
  { label: "Best compression", format: "avif", quality: 45 },
] as const;
const SIZES = [
  { label: "Original", w: 0, h: 0 },
  { label: "Mobile · 720px", w: 720, h: 0 },
  { label: "Tablet · 1200px", w: 1200, h: 0 },
  { label: "E-reader · 1600px", w: 1600, h: 0 },
  { label: "HD · 2400px", w: 2400, h: 0 },
];

const pixels = (v: string) => {
  const n = Number(v);
  return v.trim() === "" || !Number.isFinite(n) || n <= 0 ? 0 : Math.round(n);
};

function HistoryDialog({ onClose }: { onClose(): void }) {
  useEscapeToClose(onClose);
  const s = useOptimizeState();
  const [asking, setAsking] = useState<OptimizeHistoryEntry | null>(null);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal optimize-history" role="dialog" aria-modal="true" aria-label="Recent optimize operations">
        <div className="modal-eyebrow">History · {s.history.length}</div>
        <h2 className="modal-title">Recent optimize operations</h2>
        <div className="modal-body">Undo deletes the run&apos;s optimized folder. Originals are never touched.</div>
        {!s.history.length && <p className="optimize-dim">No optimize runs yet. Each finished run shows up here so you can undo it.</p>}
        <ul className="optimize-history-list">
          {s.history.map((h) => (
            <li key={h.id} data-testid="optimize-history-row">
              <div>
                <strong>{h.title}</strong>
                <small>
                  {h.picked > 0 ? `${h.picked} picked` : `${h.files} ${plural(h.files, "file")}`} · {h.format.toUpperCase()} q{h.quality}
                  {h.grayscale ? " · gray" : ""}
                  {h.inputBytes > 0 ? ` · −${saving({ input_bytes: h.inputBytes, output_bytes: h.outputBytes })}%` : ""} ·{" "}
                  {new Date(h.at).toLocaleString()}
                </small>
              </div>
              {asking?.id === h.id ? (
                <div className="optimize-ask">
                  <span>{undoQuestion(h, s.history)}</span>
                  <button type="button" className="btn" onClick={() => setAsking(null)}>
                    Cancel
                  </button>
                  <button
                    type="button"
                    className="btn danger"
                    onClick={() => {
                      setAsking(null);
                      void optimizeState.undoFromHistory(h);
                    }}
                  >
                    Yes, undo
                  </button>
                </div>
              ) : (
                <button type="button" className="btn" onClick={() => setAsking(h)}>
                  Undo
                </button>
              )}
            </li>
          ))}
        </ul>
        <div className="modal-buttons">
          <button type="button" className="btn" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

function UnitChoice({ units, loading, choosing, setChoosing, picked, disabled }: { units: OptimizeUnit[] | null; loading: boolean; choosing: boolean; setChoosing(v: boolean): void; picked: string[]; disabled: boolean }) {
  const list = units ?? [];
  const w = list.some((u) => u.kind === "archive") ? "volumes" : "chapters";
  const pickedSet = new Set(picked);
  const pickedBytes = list.filter((u) => pickedSet.has(u.key)).reduce((n, u) => n + u.bytes, 0);
  const notDone = list.filter((u) => !u.optimized);
  const toggle = (k: string) => optimizeState.setPicked(pickedSet.has(k) ? picked.filter((x) => x !== k) : [...picked, k]);
  return (
    <div className="optimize-block" data-testid="optimize-units">
      <h3>What to optimize</h3>
      <div className="optimize-chips">
        <button type="button" className={!choosing ? "active" : ""} disabled={disabled} onClick={() => { setChoosing(false); optimizeState.setPicked([]); }}>
          Whole series
        </button>
        <button type="button" className={choosing ? "active" : ""} disabled={disabled} onClick={() => setChoosing(true)}>
          Choose {w}
        </button>
      </div>
      <p className="optimize-dim">
        {loading && !units
          ? `Reading ${w}…`
          : choosing
            ? picked.length
              ? `Only ${picked.length} of ${list.length} ${w} · ${formatBytes(pickedBytes)}`
              : `Tick the ${w} to optimize.`
            : `All ${list.length} ${w} will be optimized.`}
      </p>
      {choosing && (
        <>
          <div className="optimize-links">
            <button type="button" className="link" disabled={disabled} onClick={() => optimizeState.setPicked(list.map((u) => u.key))}>
              Select all
            </button>
            {notDone.length > 0 && notDone.length < list.length && (
              <button type="button" className="link" disabled={disabled} onClick={() => optimizeState.setPicked(notDone.map((u) => u.key))}>
                Not optimized yet
              </button>
            )}
            <button type="button" className="link" disabled={disabled} onClick={() => optimizeState.setPicked([])}>
              Clear
            </button>
          </div>
          <ul className="optimize-rows">
            {list.map((u) => (
              <li key={u.key}>
                <label>
                  <input type="checkbox" disabled={disabled} checked={pickedSet.has(u.key)} onChange={() => toggle(u.key)} />
                  <span>{u.label}</span>
                  <small>
                    {u.kind === "folder" ? `${u.files} pages · ` : ""}
                    {formatBytes(u.bytes)}
                    {u.optimized ? " · optimized" : ""}
                  </small>
                </label>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

export default function OptimizeScreen({ active }: ScreenProps) {
  const shell = useShell();
  const s = useOptimizeState();
  const library = useLibraryList();
  const covers = useCovers(library, noSkip);
  const [query, setQuery] = useState("");
  const [sortKey, setSortKey] = useState<SortKey>(optimizeSort.key);
  const [desc, setDesc] = useState(optimizeSort.desc);
  const [ticked, setTicked] = useState<string[]>([]);
  const [choosing, setChoosing] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [askUndo, setAskUndo] = useState(false);
  const busy = s.running || !!s.queue;

  useEffect(() => optimizeState.seedFromSeries(shell.optimizeSeed), [shell.optimizeSeed]);
  useEffect(() => setChoosing(false), [s.folder]);
  useEffect(() => setAskUndo(false), [s.result]);
  useEffect(() => (active ? optimizeState.measureSeries(library) : undefined), [active, library]);
  useEffect(() => setTicked((t) => t.filter((p) => library.some((e) => e.path === p))), [library]);

  const rows = useMemo(() => {
    const withSizes = library.map((e) => {
      const m = s.sizes[e.path];
      return { ...e, sizeBytes: m?.bytes, volumes: m?.target.volumes ?? 0, optimizeDir: m?.target.dir || e.path };
    });
    return listedSeries(withSizes, query, sortKey, desc, s.measuring);
  }, [library, s.sizes, query, sortKey, desc, s.measuring]);

  const rec = recommendation(s.analysis);
  const picked = new Set(s.picked);
  const est = estimateBytes(s.settings, s.analysis, s.preview);
  const pct = est !== null && s.analysis ? estimatePercent(est, s.analysis.total_bytes) : null;
  const shown = est !== null ? Math.round(est * pickedShare(s.units ?? [], picked)) : null;
  const resumable = !!s.result?.cancelled || !!s.error;
  const btn = runButton({ running: busy, batch: !!s.queue, ticked: ticked.length, picked: s.picked.length, choosing, folder: s.folder, resumable });
  const showUnits = ticked.length <= 1 && !!s.folder && (s.unitsLoading || (s.units?.length ?? 0) > 1);
  const tickedBytes = ticked.reduce((n, p) => n + (s.sizes[p]?.bytes ?? 0), 0);
  const cpuValue = Math.min(s.threads || cpuRecommended(s.cpus), cpuMax(s.cpus));

  const toggleRow = (path: string) => {
    if (busy) return;
    const next = ticked.includes(path) ? ticked.filter((p) => p !== path) : [...ticked, path];
    setTicked(next);
    if (next.length === 1) {
      const row = rows.find((r) => r.path === next[0]);
      if (row) optimizeState.chooseCandidate({ path: row.optimizeDir });
    }
  };
  const onRun = () => {
    if (btn.action === "stop") optimizeState.stop();
    else if (btn.action === "cancelQueue") optimizeState.cancelQueue();
    else if (btn.action === "runSelected")
      void optimizeState.runSelected(rows.filter((r) => ticked.includes(r.path)).map((r) => ({ title: r.title, path: r.path, optimizeDir: r.optimizeDir })));
    else void optimizeState.run();
  };
  const status = s.queue ? `${s.queue.index}/${s.queue.total}` : s.running && s.progress?.total ? `${Math.floor((s.progress.done / s.progress.total) * 100)}%` : s.result ? (s.result.cancelled ? "stopped" : "done") : "";
  const r = s.result;

  return (
    <div className="optimize-screen" data-testid="optimize-screen">
      <PageHeader title="Optimize" subtitle={SUBTITLE} />
      <div className="optimize-panels">
        <section className="optimize-panel">
          <div className="optimize-step">
            <div>
              <small>STEP 1</small>
              <h2>Choose what to optimize</h2>
            </div>
            <button type="button" className="btn" disabled={busy} onClick={() => void optimizeState.chooseFolder()}>
              Browse
            </button>
          </div>
          <div className="optimize-source">
            <small>CURRENT SOURCE</small>
            <span data-testid="optimize-source">{s.folder ?? s.browsed ?? "No folder selected"}</span>
          </div>
          {library.length > 0 ? (
            <div className="optimize-library">
              <div className="optimize-library-head">
                <strong>Library series</strong>
                <small>
                  {ticked.length} selected{ticked.length ? ` · ${formatBytes(tickedBytes)}` : ""}
                </small>
              </div>
              <input type="search" placeholder="Search your library…" value={query} onChange={(e) => setQuery(e.target.value)} aria-label="Search your library" />
              <div className="optimize-library-tools">
                <button type="button" className="btn small" disabled={busy} onClick={() => setTicked(rows.map((r) => r.path))}>
                  Select all ({rows.length})
                </button>
                <button type="button" className="btn small" disabled={busy} onClick={() => setTicked([])}>
                  Clear
                </button>
                <label>
                  Sort{" "}
                  <select
                    value={sortKey}
                    onChange={(e) => {
                      const k = e.target.value as SortKey;
                      setSortKey(k);
                      optimizeSort.set(k, desc);
                    }}
                  >
                    <option value="title">Title A–Z</option>
                    <option value="size">Series size</option>
                    <option value="volumes">Volume count</option>
                  </select>
                </label>
                <button
                  type="button"
                  className="btn small"
                  onClick={() => {
                    setDesc(!desc);
                    optimizeSort.set(sortKey, !desc);
                  }}
                >
                  {desc ? "Descending" : "Ascending"}
                </button>
              </div>
              {s.queue && (
                <p className="optimize-dim" data-testid="optimize-queue">
                  Queue {s.queue.index}/{s.queue.total} · {s.queue.current}
                </p>
              )}
              <ul className="optimize-rows" data-testid="optimize-series">
                {rows.map((e) => {
                  const sv = s.savings[e.optimizeDir] ?? s.savings[e.path];
                  const cover = covers.get(e.path);
                  return (
                    <li key={e.path} data-testid="optimize-row" className={ticked.includes(e.path) ? "selected" : ""}>
                      <label>
                        <input type="checkbox" disabled={busy} checked={ticked.includes(e.path)} onChange={() => toggleRow(e.path)} />
                        <span className="optimize-row-cover">{cover ? <img src={cover} alt="" /> : e.title.slice(0, 1)}</span>
                        <span className="optimize-row-text">
                          <span>{e.title}</span>
                          <small>
                            {e.volumes ? `${e.volumes} ${plural(e.volumes, "volume")}` : `${e.chapters} chapters`}
                            {e.sizeBytes !== undefined ? ` · ${formatBytes(e.sizeBytes)}` : ""}
                            {sv ? ` · optimized ${savingText(sv.input, sv.output)}` : ""}
                            {!ticked.includes(e.path) && (s.folder === e.optimizeDir || s.folder === e.path) ? " · Current source" : ""}
                          </small>
                        </span>
                      </label>
                      <button type="button" className="btn small" title="Open this series' folder" aria-label="Open this series' folder" onClick={() => void openFolder(e.path)}>
                        ↗
                      </button>
                    </li>
                  );
                })}
                {!rows.length && <li className="optimize-dim">No series match “{query.trim()}”.</li>}
              </ul>
            </div>
          ) : (
            !s.candidates?.length && (
              <div className="optimize-empty">
                <strong>No library series loaded yet.</strong>
                <p>Use Browse to pick a folder with images or CBZ archives.</p>
              </div>
            )
          )}
          {!!s.candidates?.length && (
            <div className="optimize-candidates">
              <div className="optimize-library-head">
                <strong>Series found in this folder</strong>
                {s.queue ? (
                  <button type="button" className="btn small" onClick={() => optimizeState.cancelQueue()}>
                    Cancel queue
                  </button>
                ) : (
                  <button type="button" className="btn small" disabled={busy} onClick={() => void optimizeState.runAll()}>
                    Optimize all
                  </button>
                )}
              </div>
              <ul className="optimize-rows">
                {s.candidates.map((c) => {
                  const sv = s.savings[c.path];
                  return (
                    <li key={c.path} className={s.folder === c.path ? "selected" : ""}>
                      <button type="button" className="optimize-candidate" disabled={!!s.queue} onClick={() => optimizeState.chooseCandidate(c)}>
                        <span>{c.title}</span>
                        <small>
                          {c.chapters} chapters · {c.optimized ? `optimized${sv ? ` ${savingText(sv.input, sv.output)}` : ""}` : "pending"}
                        </small>
                      </button>
                    </li>
                  );
                })}
              </ul>
            </div>
          )}
        </section>

        <section className="optimize-panel">
          <div className="optimize-step">
            <div>
              <small>STEP 2</small>
              <h2>Settings &amp; run</h2>
            </div>
            <span className="optimize-status" data-testid="optimize-status">
              {status}
            </span>
            <button type="button" className="btn small" onClick={() => setHistoryOpen(true)}>
              History
            </button>
          </div>
          <p className="optimize-dim">
            Converts loose image pages or CBZ/ZIP archives to WebP or AVIF, resizes them and sets their quality. Originals stay untouched; optimized archives are rebuilt as CBZ in{" "}
            <code>optimized … ({s.settings.format})</code>.
          </p>
          <div className="optimize-now-est">
            <div className="optimize-block" data-testid="optimize-now">
              <small>NOW</small>
              {s.analysis ? (
                s.analysis.files ? (
                  <>
                    <strong>{formatBytes(s.analysis.total_bytes)}</strong>
                    <span>
                      {s.analysis.files} {plural(s.analysis.files, "image")} · average {formatBytes(s.analysis.average_bytes)}
                    </span>
                    {s.analysis.dimensions[0] && (
                      <span>
                        Mostly {s.analysis.dimensions[0].width}×{s.analysis.dimensions[0].height}
                      </span>
                    )}
                  </>
                ) : (
                  <span>No images found in this folder.</span>
                )
              ) : (
                <span>{s.analyzing ? "Reading the images…" : "Pick a series to see its size."}</span>
              )}
            </div>
            <div className="optimize-block" data-testid="optimize-estimate">
              <small>ESTIMATED RESULT</small>
              {shown !== null && pct !== null ? (
                <>
                  <strong>{formatBytes(shown)}</strong>
                  <span>
                    {savingWords(pct)} · {s.picked.length ? `the ${s.picked.length} selected` : "whole folder"}
                  </span>
                  {notSmaller(s.preview, pct) && <span className="optimize-warn">Not smaller than the originals — try AVIF or a lower quality.</span>}
                </>
              ) : (
                <span>{s.previewPending ? "Encoding a sample…" : "Shows once the images are read."}</span>
              )}
              {s.previewPending && shown !== null && <span className="optimize-dim">Encoding a sample…</span>}
              <small className="optimize-dim">
                {s.preview
                  ? "Projected from a real encoded sample of this folder's first pages."
                  : "Approximated from current sizes and dimensions; the final size varies with artwork detail and original format."}{" "}
                Any page that wouldn&apos;t shrink keeps its original file, so nothing inflates.
              </small>
            </div>
          </div>
          {!!s.preview?.samples.length && (
            <div className="optimize-samples" data-testid="optimize-preview">
              {s.preview.samples.map((p, i) => (
                <figure key={`${p.name}-${i}`}>
                  <img src={p.output_data_url} alt={p.name} />
                  <figcaption>
                    {p.name} · {formatBytes(p.input_bytes)} → {formatBytes(p.output_bytes)}
                  </figcaption>
                </figure>
              ))}
            </div>
          )}

          <fieldset className="optimize-block" disabled={busy}>
            <h3>Compression</h3>
            <div className="optimize-chips">
              {rec && (
                <button type="button" onClick={() => optimizeState.applyRecommended(s.analysis)}>
                  Recommended
                </button>
              )}
              {PRESETS.map((p) => (
                <button
                  key={p.label}
                  type="button"
                  className={s.settings.format === p.format && s.settings.quality === p.quality ? "active" : ""}
                  onClick={() => optimizeState.setSettings({ format: p.format, quality: p.quality })}
                >
                  {p.label}
                </button>
              ))}
            </div>
            <div className="optimize-chips" role="radiogroup" aria-label="Format">
              <button type="button" role="radio" aria-checked={s.settings.format === "webp"} className={s.settings.format === "webp" ? "active" : ""} onClick={() => optimizeState.setSettings({ format: "webp" })}>
                WebP <small>WebP: small and widely supported.</small>
              </button>
              <button type="button" role="radio" aria-checked={s.settings.format === "avif"} className={s.settings.format === "avif" ? "active" : ""} onClick={() => optimizeState.setSettings({ format: "avif" })}>
                AVIF <small>AVIF: the best compression, slower to encode.</small>
              </button>
            </div>
            <label className="optimize-slider">
              Quality <strong>{s.settings.quality}</strong>
              <input type="range" min={1} max={100} value={s.settings.quality} aria-label="Quality" onChange={(e) => optimizeState.setSettings({ quality: Number(e.target.value) })} />
            </label>
          </fieldset>

          <fieldset className="optimize-block" disabled={busy}>
            <h3>Page size</h3>
            <div className="optimize-chips">
              {SIZES.map((z) => (
                <button key={z.label} type="button" className={s.settings.maxWidth === z.w && s.settings.maxHeight === z.h ? "active" : ""} onClick={() => optimizeState.setSettings({ maxWidth: z.w, maxHeight: z.h })}>
                  {z.label}
                </button>
              ))}
            </div>
            <div className="optimize-fields">
              <label>
                Max width (px)
                <input inputMode="numeric" placeholder="No limit" value={s.settings.maxWidth || ""} onChange={(e) => optimizeState.setSettings({ maxWidth: pixels(e.target.value) })} />
              </label>
              <label>
                Max height (px)
                <input inputMode="numeric" placeholder="No limit" value={s.settings.maxHeight || ""} onChange={(e) => optimizeState.setSettings({ maxHeight: pixels(e.target.value) })} />
              </label>
            </div>
            <small className="optimize-dim">
              Pages larger than the max size are shrunk to fit, keeping their proportions; smaller pages are never enlarged. Leave a field empty to keep that dimension unrestricted.
            </small>
          </fieldset>

          <fieldset className="optimize-block" disabled={busy}>
            <h3>Options</h3>
            <label className="optimize-switch">
              <input type="checkbox" checked={s.settings.grayscale} onChange={(e) => optimizeState.setSettings({ grayscale: e.target.checked })} />
              <span>
                Convert to grayscale
                <small>
                  For black-and-white e-readers (Kindle, Kobo…). Color pages become gray and get smaller; pages that are already B/W barely change. Saved separately in{" "}
                  <code>optimized … ({s.settings.format}, grayscale)</code>, so your color version stays intact.
                </small>
              </span>
            </label>
            {s.cpus > 1 && (
              <div className="optimize-cpu" data-testid="optimize-cpu">
                <label className="optimize-slider">
                  CPU usage <strong>{cpuLabel(cpuValue, s.cpus)}</strong>
                  <input type="range" min={1} max={cpuMax(s.cpus)} value={cpuValue} aria-label="CPU usage" onChange={(e) => optimizeState.setThreads(Number(e.target.value))} />
                </label>
                <div className="optimize-ends">
                  <small>1 · gentle</small>
                  {cpuValue !== cpuRecommended(s.cpus) && (
                    <button type="button" className="link" onClick={() => optimizeState.setThreads(cpuRecommended(s.cpus))}>
                      Use recommended ({cpuRecommended(s.cpus)})
                    </button>
                  )}
                  <small>{cpuMax(s.cpus)} · max</small>
                </div>
                {cpuWarning(cpuValue, s.cpus) && <p className="optimize-warn">{cpuWarning(cpuValue, s.cpus)}</p>}
                <small className="optimize-dim">
                  {CPU_HINT}
                  {cpuAdvice(cpuValue, s.cpus)}
                </small>
              </div>
            )}
          </fieldset>

          <div className="optimize-block">
            <h3>Profiles</h3>
            <div className="optimize-chips">
              <button type="button" disabled={busy} onClick={() => void optimizeState.saveProfile()}>
                Save current
              </button>
              {s.profiles.map((p) => (
                <span key={p.id} className="optimize-profile">
                  <button type="button" disabled={busy} aria-pressed={profileMatches(p, s.settings)} className={profileMatches(p, s.settings) ? "active" : ""} title={profileTip(p)} onClick={() => optimizeState.useProfile(p)}>
                    {p.name}
                  </button>
                  <button type="button" className="link" aria-label="Delete profile" title="Delete profile" onClick={() => optimizeState.deleteProfile(p.id)}>
                    ×
                  </button>
                </span>
              ))}
            </div>
            {!s.profiles.length && <small className="optimize-dim">Save these settings to reuse them on other series.</small>}
          </div>

          {showUnits && <UnitChoice units={s.units} loading={s.unitsLoading} choosing={choosing} setChoosing={setChoosing} picked={s.picked} disabled={busy} />}

          {s.error && (
            <div className="notice danger" role="alert" data-testid="optimize-error">
              {s.error.split("\n").map((line, i) => (
                <div key={i}>{line}</div>
              ))}
            </div>
          )}

          {r && !s.running && (
            <div className="optimize-result" data-testid="optimize-result">
              <strong>
                {r.cancelled ? "Stopped · " : ""}
                {r.files} {plural(r.files, r.volumes.length ? "volume" : "image")} optimized{r.cancelled ? " so far" : ""}
                {!r.cancelled && r.input_bytes > 0 ? ` · ${savingWords(saving(r))}` : ""}
                {r.volumes.length && r.images > 0 ? ` · ${r.images} ${plural(r.images, "page")} re-encoded` : ""}
                {r.skipped > 0 ? ` · ${r.skipped} already done` : ""}
              </strong>
              <small>{r.cancelled ? "Press Optimize to resume where it stopped." : r.output_dir}</small>
              {r.volumes.map((v) => {
                const d = v.input_bytes > 0 ? Math.round((1 - v.output_bytes / v.input_bytes) * 100) : 0;
                return (
                  <small key={v.name}>
                    {v.skipped ? "· " : ""}
                    {v.name} {formatBytes(v.input_bytes)} → {formatBytes(v.output_bytes)} {d > 0 ? `-${d}%` : d < 0 ? `+${-d}%` : "0%"}
                  </small>
                );
              })}
              {r.damaged?.map((d) => (
                <small key={d} className="optimize-damaged" data-testid="optimize-damaged">
                  Damaged, left as it is: {d}
                </small>
              ))}
              <div className="optimize-buttons">
                {r.output_dir && (
                  <button type="button" className="btn small" onClick={() => void openFolder(r.output_dir)}>
                    Open folder
                  </button>
                )}
                {!r.cancelled && r.output_dir && !askUndo && (
                  <button type="button" className="btn small" onClick={() => setAskUndo(true)}>
                    Undo (delete output)
                  </button>
                )}
              </div>
              {askUndo && (
                <div className="optimize-ask">
                  <span>Delete the “{lastComponent(r.output_dir)}” folder? Originals stay untouched.</span>
                  <button type="button" className="btn small" onClick={() => setAskUndo(false)}>
                    Cancel
                  </button>
                  <button type="button" className="btn small danger" onClick={() => void optimizeState.undoLast()}>
                    Yes, delete
                  </button>
                </div>
              )}
            </div>
          )}

          {s.batch && !busy && (
            <div className="optimize-result" data-testid="optimize-batch">
              <strong>Batch summary{s.batch.cancelled ? " · cancelled" : ""}</strong>
              <small>
                {s.batch.series} series · {s.batch.files} {plural(s.batch.files, "file")}
                {s.batch.images ? ` · ${s.batch.images} images` : ""}
              </small>
              <small>
                {formatBytes(s.batch.inputBytes)} → {formatBytes(s.batch.outputBytes)}{" "}
                {s.batch.inputBytes > s.batch.outputBytes
                  ? `-${saving({ input_bytes: s.batch.inputBytes, output_bytes: s.batch.outputBytes })}% · ${formatBytes(s.batch.inputBytes - s.batch.outputBytes)} saved`
                  : "no change"}
              </small>
              <small>
                {formatDuration(s.batch.elapsedMs ?? 0)} total
                {s.batch.failed ? ` · ${s.batch.failed} ${plural(s.batch.failed, "page")} kept as-is` : ""}
              </small>
            </div>
          )}

          <div className="optimize-runbar" data-testid="optimize-runbar">
            <div className="optimize-runtext">
              {busy ? (
                <>
                  <span>
                    {s.queue ? `Series ${s.queue.index}/${s.queue.total} · ` : ""}
                    {s.progress?.total ? `${s.progress.done} / ${s.progress.total}` : "Starting…"}
                    {s.progress?.label ? ` · ${s.progress.label}` : ""}
                  </span>
                  <span>
                    {s.progress?.total ? `${Math.floor((s.progress.done / s.progress.total) * 100)}%` : ""}
                    {s.eta !== null ? ` · ${formatDuration(s.eta)} left` : ""}
                  </span>
                  <progress max={s.progress?.total || 1} value={s.progress?.done ?? 0} />
                </>
              ) : (
                <span>
                  {s.settings.format.toUpperCase()} · q{s.settings.quality}
                  {s.settings.maxWidth ? ` · ${s.settings.maxWidth}px` : ""}
                  {s.settings.grayscale ? " · gray" : ""}
                  {shown !== null ? ` · ≈ ${formatBytes(shown)}` : ""}
                </span>
              )}
            </div>
            <button type="button" className="btn primary" data-testid="optimize-run" disabled={btn.disabled} onClick={onRun}>
              {btn.label}
            </button>
          </div>
        </section>
      </div>
      {historyOpen && <HistoryDialog onClose={() => setHistoryOpen(false)} />}
    </div>
  );
}
