// The Organize screen: choose series, a format and a name pattern, preview
// the volumes, run, and undo earlier runs from the history.
import { useEffect, useMemo, useRef, useState } from "react";
import { useModalFocus } from "../components/modal";
import { useCovers } from "../library";
import { useShell, type ScreenProps } from "../model/context";
import { libraryList, useLibraryList } from "../model/library";
import type { SeriesRecord } from "../model/series";
import {
  exampleName,
  FORMATS,
  incompleteTooltip,
  lastComponent,
  missingLegend,
  organizedFormats,
  plural,
  presetOf,
  PRESETS,
  previewCards,
  previewChips,
  two,
  undoQuestion,
  type HistoryEntry,
} from "./logic";
import { organize, useOrganize } from "./runner";
import { requestSuwayomi } from "../model/suwayomi";
import "./organize.css";

const noSkip = () => false;

function parentOf(file: string): string {
  const i = file.lastIndexOf("/");
  return i > 0 ? file.slice(0, i) : file;
}

function HistoryDialog({ onClose }: { onClose(): void }) {
  const s = useOrganize();
  const [asking, setAsking] = useState<HistoryEntry | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  useEffect(() => {
    if (!s.history.length) onClose();
  }, [s.history.length, onClose]);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={ref}
        className="modal organize-history"
        role="dialog"
        aria-modal="true"
        aria-labelledby="organize-history-title"
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.stopPropagation();
          if (asking) setAsking(null);
          else onClose();
        }}
      >
        <div className="modal-eyebrow">History · {s.history.length}</div>
        <h2 id="organize-history-title">Recent organize operations</h2>
        <div className="modal-body">Undo removes the volumes a run packed.</div>
        {asking ? (
          <div className="organize-undo-ask">
            <p>{undoQuestion(asking)}</p>
            <div className="modal-buttons">
              <button type="button" className="btn" onClick={() => setAsking(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="btn danger"
                onClick={() => {
                  const e = asking;
                  setAsking(null);
                  void organize.undo(e);
                }}
              >
                Yes, undo
              </button>
            </div>
          </div>
        ) : (
          <ul className="organize-history-list">
            {s.history.map((h) => (
              <li key={h.id} data-testid="history-entry">
                <div>
                  <strong>{h.title}</strong>
                  <small>
                    {h.volumes} {h.format.toUpperCase()} volumes · {new Date(h.at).toLocaleString()}
                  </small>
                </div>
                <button type="button" className="btn" onClick={() => setAsking(h)}>
                  Undo
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="modal-buttons">
          <button type="button" className="btn" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

function LibraryRows({ entries }: { entries: SeriesRecord[] }) {
  const s = useOrganize();
  const covers = useCovers(entries, noSkip);
  const [query, setQuery] = useState("");
  const formatsOf = (e: SeriesRecord) => organizedFormats((e.organizedFormats as string[] | undefined) ?? [], s.history, e.path);
  const shown = entries.filter((e) => e.title.toLowerCase().includes(query.toLowerCase()));
  const open = shown.filter((e) => !formatsOf(e).length);
  const done = shown.filter((e) => formatsOf(e).length > 0);
  const selectable = entries.filter((e) => !formatsOf(e).length).map((e) => e.path);
  const row = (e: SeriesRecord) => {
    const formats = formatsOf(e);
    const cover = (e.coverImage as string | null | undefined) || covers.get(e.path) || (e.coverFallback as string | null | undefined);
    return (
      <li key={e.path} data-testid="organize-row" className={s.selected.includes(e.path) ? "selected" : ""}>
        <label>
          <input type="checkbox" checked={s.selected.includes(e.path)} disabled={s.status === "working"} onChange={() => organize.toggleRow(e.path)} />
          <span className="organize-row-cover">{cover ? <img src={cover} alt="" /> : e.title.slice(0, 1)}</span>
          <span className="organize-row-text">
            <strong>{e.title}</strong>
            <small>{Number(e.chapters ?? 0)} chapters</small>
            {formats.map((f) => (
              <span key={f} className="organize-tag">
                Already organized as {f}
              </span>
            ))}
          </span>
        </label>
        <button type="button" className="btn small" title="Open folder" onClick={() => organize.reveal(e.path)}>
          Open
        </button>
      </li>
    );
  };
  return (
    <div className="organize-library">
      <div className="organize-library-head">
        <strong>Library series</strong>
        <small>{s.selected.length} selected</small>
      </div>
      <div className="organize-library-tools">
        <input type="search" placeholder="Search your library…" value={query} onChange={(e) => setQuery(e.target.value)} aria-label="Search your library…" />
        <button type="button" className="btn small" disabled={s.status === "working"} onClick={() => organize.selectRows(selectable)}>
          Select all ({selectable.length})
        </button>
        <button type="button" className="btn small" disabled={s.status === "working"} onClick={() => organize.selectRows([])}>
          Clear
        </button>
      </div>
      <ul className="organize-rows">
        {open.map(row)}
        {done.length > 0 && (
          <li className="organize-divider">
            Already organized <small>{done.length}</small>
          </li>
        )}
        {done.map(row)}
      </ul>
    </div>
  );
}

export default function OrganizeScreen(_: ScreenProps) {
  const shell = useShell();
  const s = useOrganize();
  const entries = useLibraryList();
  const [historyOpen, setHistoryOpen] = useState(false);

  useEffect(() => {
    organize.connect({
      askOrganizeGate: shell.askOrganizeGate,
      askBulkOrganizeGate: shell.askBulkOrganizeGate,
      push: shell.push,
      openSuwayomi: () => {
        requestSuwayomi("sources");
        shell.navigate("plugins");
      },
      askConfirm: shell.askConfirm,
      library: () => libraryList.entries(),
      currentSeries: () => shell.currentSeries,
    });
  }, [shell]);
  useEffect(() => {
    void organize.seed(shell.organizeSeed);
  }, [shell.organizeSeed]);

  const working = s.status === "working";
  const several = s.selected.length > 1;
  const rowTitle = s.selected.length === 1 ? entries.find((e) => e.path === s.selected[0])?.title : undefined;
  const title = several ? null : rowTitle ?? (s.folder ? s.name : null);
  const preset = presetOf(s.nameTemplate);
  const [custom, setCustom] = useState(preset === null);
  const showCustom = custom || preset === null;

  const cards = useMemo(() => previewCards(s.plan, s.completeness, s.chapters), [s.plan, s.completeness, s.chapters]);
  const chips = useMemo(() => previewChips(s.plan, s.completeness, s.chapters), [s.plan, s.completeness, s.chapters]);
  const legend = missingLegend(chips);

  const selectedEntries = entries.filter((e) => s.selected.includes(e.path));
  const selectedChapters = selectedEntries.reduce((a, e) => a + Number(e.chapters ?? 0), 0);
  const root = libraryList.roots()[0] ?? null;
  const source = several
    ? `${s.selected.length} series from ${root ?? "your library"}`
    : s.selected.length === 1
      ? s.selected[0]
      : s.browsed ?? root ?? (entries.length ? "Your library" : "No folder selected");
  const subtitle = several
    ? `${selectedChapters} chapters across ${s.selected.length} series`
    : s.selected.length === 1
      ? `${s.chapters} chapters selected`
      : s.folder || s.candidates
        ? `${s.chapters} chapters found locally`
        : "Choose a series or folder to begin";
  const browsedIsRow = !!s.folder && entries.some((e) => e.path === s.folder);
  const incompleteCount = several
    ? s.selected.reduce((a, p) => a + (s.seriesPlans[p]?.incomplete ?? 0), 0)
    : s.incomplete.length;
  const targetFormats = s.folder ? organizedFormats((entries.find((e) => e.path === s.folder)?.organizedFormats as string[] | undefined) ?? [], s.history, s.folder) : [];
  const showCovers = !several && (targetFormats.includes("CBZ") || (s.status === "done" && !!s.results && !!s.lastRunPath));

  let mainLabel: string;
  let mainAction: () => void;
  let mainEnabled: boolean;
  if (s.selected.length) {
    mainLabel = `Organize selected (${s.selected.length})`;
    mainAction = () => void organize.runSelected();
    mainEnabled = !working;
  } else {
    mainLabel = working ? "Organizing…" : s.status === "done" ? "Organize again" : "Organize automatically";
    mainAction = () => void organize.run();
    mainEnabled = !working && !!s.folder && !browsedIsRow;
  }

  return (
    <div className="organize-screen">
      <header className="organize-header">
        <h1>Organize</h1>
        <p>Turn loose chapter folders or archives into clean, catalog-matched volumes. Every step is recorded and can be undone.</p>
      </header>
      {s.error && (
        <div className="notice danger" role="alert" data-testid="organize-error">
          {s.error}
        </div>
      )}
      <div className="organize-panels">
        <section className="organize-panel">
          <div className="organize-step">
            <h2>Choose what to organize</h2>
            <button type="button" className="btn" disabled={working} onClick={() => void organize.browse()}>
              Browse
            </button>
          </div>
          <div className="organize-source">
            <small>CURRENT SOURCE</small>
            <span data-testid="organize-source">{source}</span>
          </div>
          {entries.length ? (
            <LibraryRows entries={entries} />
          ) : (
            <div className="organize-empty">
              <strong>No library series loaded yet.</strong>
              <p>Use Browse to pick a folder with loose chapters.</p>
            </div>
          )}
        </section>

        <section className="organize-panel">
          <div className="organize-step">
            <h2>Review and run</h2>
            {s.history.length > 0 && (
              <button type="button" className="btn" onClick={() => setHistoryOpen(true)}>
                History
              </button>
            )}
          </div>
          <div className="organize-selection">
            <span className="organize-initial">{several ? "▤" : (title ?? "?").slice(0, 1).toUpperCase()}</span>
            <div>
              <strong>{several ? `${s.selected.length} series selected` : title ?? "No series selected"}</strong>
              <small>{subtitle}</small>
            </div>
          </div>

          <div className="organize-formats" role="group" aria-label="Volume format">
            {FORMATS.map((f) => (
              <button key={f.id} type="button" className={s.format === f.id ? "active" : ""} aria-pressed={s.format === f.id} disabled={working} onClick={() => organize.setFormat(f.id)}>
                <strong>{f.label}</strong>
                <small>{f.hint}</small>
              </button>
            ))}
          </div>

          <div className="organize-names">
            <strong>File name format</strong>
            <p>Choose how Varnel should name each volume file. You can use the buttons below or write your own pattern.</p>
            <div className="organize-presets">
              {PRESETS.map((p) => (
                <button
                  key={p.pattern}
                  type="button"
                  className={!showCustom && preset === p.pattern ? "active" : ""}
                  onClick={() => {
                    setCustom(false);
                    organize.setTemplate(p.pattern);
                  }}
                >
                  {p.label}
                </button>
              ))}
              <button type="button" className={showCustom ? "active" : ""} onClick={() => setCustom(true)}>
                Custom
              </button>
            </div>
            {showCustom && (
              <div className="organize-custom">
                <input type="text" aria-label="File name pattern" placeholder="{series} - Vol.{volume2}" value={s.nameTemplate} onChange={(e) => organize.setTemplate(e.target.value)} />
                <small>{"{series} = title"}</small> <small>{"{volume2} = 01"}</small> <small>{"{volume} = 1"}</small> <small>{"{slug} = safe-title"}</small>
              </div>
            )}
            <div className="organize-example">
              <small>Example output</small>
              <code data-testid="organize-example">{exampleName(s.nameTemplate, title, s.format)}</code>
            </div>
          </div>

          {s.format === "cbz" && (
            <label className="organize-switch">
              <input type="checkbox" role="switch" checked={s.addCovers} onChange={(e) => organize.setAddCovers(e.target.checked)} />
              <span>
                <strong>Add volume covers</strong>
                <small>Bakes each volume’s real cover in as its first page.</small>
              </span>
            </label>
          )}

          {s.status !== "done" && !s.results && (
            <div className="organize-preview">
              {several || (!s.folder && s.candidates) ? (
                <ul className="organize-cards">
                  {(several
                    ? selectedEntries.map((e) => ({ title: e.title, path: e.path, chapters: Number(e.chapters ?? 0) }))
                    : (s.candidates ?? []).filter((c) => !c.organized)
                  ).map((e) => {
                    const known = s.seriesPlans[e.path];
                    const volumes = known ? known.volumes : Math.ceil(e.chapters / 8);
                    return (
                      <li key={e.path} data-testid="series-card" className={known?.incomplete ? "incomplete" : ""}>
                        <strong>{e.title}</strong>
                        <small>
                          {volumes} {plural(volumes, "volume")}
                          {known?.incomplete ? ` · ${known.incomplete} incomplete` : ""}
                        </small>
                      </li>
                    );
                  })}
                </ul>
              ) : s.folder ? (
                <>
                  <div className="organize-from">From {s.chapters} chapters</div>
                  <div className="organize-chips">
                    {chips.map((c, i) => (
                      <span key={i} data-testid={c.missingOf !== null ? "missing-chip" : "chip"} className={c.missingOf !== null ? "missing" : ""} title={c.missingOf !== null ? `Missing — needed to complete Vol. ${two(c.missingOf)}` : undefined}>
                        {c.text}
                      </span>
                    ))}
                  </div>
                  {legend && <small className="organize-legend">{legend}</small>}
                  <div className="organize-to">
                    To {cards.length} volumes{incompleteCount ? ` · ${incompleteCount} incomplete` : ""}
                  </div>
                  <ul className="organize-cards">
                    {cards.map((c) => (
                      <li key={c.n} data-testid="preview-card" className={c.incomplete ? "incomplete" : ""}>
                        <strong>VOL.{two(c.n)}</strong>
                        <span>{c.range}</span>
                        <small>
                          {c.present}/{c.expected} chapters{c.incomplete ? " · incomplete" : ""}
                        </small>
                        {c.missing.length > 0 && (
                          <small className="organize-missing">
                            missing Ch. {c.missing.slice(0, 4).map(two).join(", ")}
                            {c.missing.length > 4 ? ` +${c.missing.length - 4}` : ""}
                          </small>
                        )}
                      </li>
                    ))}
                  </ul>
                </>
              ) : (
                <p className="organize-empty">Choose a library series or browse to any folder that contains loose chapter files.</p>
              )}
            </div>
          )}

          {(s.results || s.seriesResults) && (
            <div className="organize-results" data-testid="organize-results">
              <div className="organize-step">
                <strong>Organized volumes</strong>
                {s.results && s.results.length > 0 && (
                  <button type="button" className="btn small" onClick={() => organize.reveal(parentOf(s.results![0].file))}>
                    Open folder
                  </button>
                )}
              </div>
              <ul className="organize-cards">
                {s.results?.map((r) => (
                  <li key={r.file} data-testid="result-card">
                    <strong>VOL.{r.n}</strong>
                    <span>{r.range}</span>
                    <small>{r.chapters} chapters</small>
                    {r.skipped_pages && r.skipped_pages.length > 0 && (
                      <small className="organize-missing">
                        {r.skipped_pages.length} unreadable {plural(r.skipped_pages.length, "page")} left out: {r.skipped_pages.join(", ")}
                      </small>
                    )}
                    {r.damaged_chapters?.map((d) => (
                      <small key={d} className="organize-missing" data-testid="damaged-chapter">
                        Damaged chapter, unreadable pages left out: {d}
                      </small>
                    ))}
                  </li>
                ))}
                {s.seriesResults?.map((r) => (
                  <li key={r.path} data-testid="result-card">
                    <strong>{r.title}</strong>
                    <small>
                      {r.volumes} {plural(r.volumes, "volume")}
                    </small>
                  </li>
                ))}
              </ul>
            </div>
          )}

          {s.queue?.running && (
            <div className="organize-queue" data-testid="organize-queue">
              <span>
                Queue {s.queue.index}/{s.queue.total}: {s.queue.current}
              </span>
              {s.queue.total > 1 && (
                <button type="button" className="btn small" disabled={s.stopping} onClick={() => organize.stopAfterCurrent()}>
                  {s.stopping ? "Stopping…" : "Stop after this series"}
                </button>
              )}
            </div>
          )}

          <div className="organize-run">
            <button
              type="button"
              className={`btn primary${incompleteCount ? " warn" : ""}`}
              disabled={!mainEnabled}
              title={incompleteCount ? incompleteTooltip(incompleteCount, several) : undefined}
              onClick={mainAction}
            >
              {mainLabel}
            </button>
            {showCovers && (s.folder || s.lastRunPath) && (
              <button
                type="button"
                className="btn"
                title="Fetch each volume's real cover and bake it in (CBZ only)"
                disabled={!!s.coversBusy}
                onClick={() => {
                  const p = (s.folder ?? s.lastRunPath)!;
                  void organize.addCovers(p, title ?? lastComponent(p));
                }}
              >
                {s.coversBusy ? "Adding covers…" : "Add covers"}
              </button>
            )}
            <div className="organize-progress" role="progressbar" aria-label="Organize progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={s.progress}>
              <div style={{ width: `${s.progress}%` }} />
            </div>
          </div>
        </section>
      </div>
      {historyOpen && <HistoryDialog onClose={() => setHistoryOpen(false)} />}
    </div>
  );
}
