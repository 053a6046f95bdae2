// The Duplicates screen: pick a series, scan it for repeated pages, review
// the groups, preview a page and delete the copies. The rules live in
// logic.ts; the scan, delete and page-image runners in jobs/tools.ts.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { Copy, Lock, X } from "lucide-react";
import { InfoTip } from "../components/InfoTip";
import { Slider } from "../components/controls";
import { PageHeader } from "../components/PageHeader";
import { useOutsidePress } from "../components/outsidePress";
import { dedupPageImage, deleteDuplicatePages, scanSeriesDuplicates, stopTool, undoPageEdit } from "../jobs";
import { useShell, type ScreenProps } from "../model/context";
import { dedupLayout, dedupThreads } from "../model/keys";
import { useLibraryList } from "../model/library";
import type { SeriesRecord } from "../model/series";
import { useCovers } from "../library";
import { PickerEmptyState, SeriesPickerList, type PickerSeries } from "../picker";
import { cpuCount } from "./api";
import {
  afterDelete,
  clampWidth,
  confirmBody,
  coresLabel,
  coresShown,
  DEFAULT_OPTIONS,
  deletedToast,
  deletePlan,
  groupPicks,
  highestCores,
  LEFT_BOUNDS,
  optionsLabel,
  pageKey,
  plural,
  previewLayout,
  progressPercent,
  recommendedCores,
  reportPicks,
  resizeKey,
  RIGHT_BOUNDS,
  scanButtonLabel,
  sensitivityWord,
  statusLine,
  summaryLine,
  tileCaptions,
  toggle,
  type DuplicateGroup,
  type DuplicatePage,
  type DuplicateReport,
  type ScanOptions,
  type ShownPage,
} from "./logic";
import "./duplicates.css";

interface Progress {
  done: number;
  total: number;
  label: string;
  waiting?: boolean;
}

const SUBTITLE = "Find pages that repeat across a series' chapters — recurring credits, ads or re-uploads — and remove them.";

function Resizer({ label, width, bounds, leftEdge, onChange }: { label: string; width: number; bounds: { min: number; max: number }; leftEdge: boolean; onChange(w: number): void }) {
  const start = useRef<{ x: number; w: number } | null>(null);
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    start.current = { x: e.clientX, w: width };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!start.current) return;
    const dx = e.clientX - start.current.x;
    onChange(clampWidth(start.current.w + (leftEdge ? -dx : dx), bounds));
  };
  const key = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const next = resizeKey(e.key, e.shiftKey, width, bounds, leftEdge);
    if (next === null) return;
    e.preventDefault();
    onChange(next);
  };
  return (
    <div
      className="dedup-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={width}
      aria-valuemin={bounds.min}
      aria-valuemax={bounds.max}
      title="Drag to resize"
      tabIndex={0}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={() => (start.current = null)}
      onKeyDown={key}
    />
  );
}

function Switch({ label, on, onChange, tip, inputRef }: { label: string; on: boolean; onChange(v: boolean): void; tip: { label: string; title: string; body: string }; inputRef?: React.Ref<HTMLInputElement> }) {
  return (
    <div className="dedup-option">
      <label>
        <input ref={inputRef} type="checkbox" role="switch" checked={on} onChange={(e) => onChange(e.target.checked)} />
        <span>{label}</span>
      </label>
      <InfoTip label={tip.label} title={tip.title} body={tip.body} />
    </div>
  );
}

function OptionsPopover({ options, setOptions, cpus, cores, setCores, onClose }: { options: ScanOptions; setOptions(o: ScanOptions): void; cpus: number; cores: number; setCores(n: number): void; onClose(focus: boolean): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  useOutsidePress(ref, true, useCallback(() => onClose(false), [onClose]));
  const rec = recommendedCores(cpus);
  return (
    <div
      className="dedup-popover"
      role="dialog"
      aria-label="Scan options"
      ref={ref}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onClose(true);
        }
      }}
    >
      <h3>Scan options</h3>
      <Switch
        label="Exact"
        on={options.exact}
        inputRef={first}
        onChange={(exact) => setOptions({ ...options, exact })}
        tip={{
          label: "What Exact finds",
          title: "Exact duplicates",
          body: "Finds pages that are byte-for-byte the same file — the same image saved twice, e.g. a credits or ad page repeated in every chapter. Fast: it only compares file contents, no image decoding.",
        }}
      />
      <Switch
        label="Similar"
        on={options.similar}
        onChange={(similar) => setOptions({ ...options, similar })}
        tip={{
          label: "What Similar finds",
          title: "Similar pages",
          body: "Also finds pages that look the same but aren't identical files — re-scans, re-compressed or slightly resized copies, a scanlator's page with a different watermark. Slower: every page is decoded to compare how it looks.",
        }}
      />
      {options.similar && (
        <div className="dedup-slider">
          <label>
            <span>
              Sensitivity <output>{`${sensitivityWord(options.sensitivity)} · ≤${options.sensitivity}`}</output>
            </span>
            <Slider min={1} max={12} value={options.sensitivity} aria-label="Sensitivity" onChange={(e) => setOptions({ ...options, sensitivity: Number(e.target.value) })} />
          </label>
          <InfoTip
            label="How sensitivity works"
            title={'How similar is "similar"?'}
            body="Each page gets a visual fingerprint (a perceptual hash); two pages are grouped when their fingerprints differ by no more than this. Strict matches only near-identical pages; balanced is a good start; loose catches small edits too but may group pages that aren't real duplicates. Raise it if duplicates are missed, lower it if unrelated pages get grouped."
          />
        </div>
      )}
      {cpus > 2 && (
        <div className="dedup-slider">
          <label>
            <span>
              CPU usage <output>{coresLabel(cores, cpus)}</output>
            </span>
            <Slider min={1} max={highestCores(cpus)} value={cores} aria-label="CPU usage" onChange={(e) => setCores(Number(e.target.value))} />
          </label>
          <InfoTip
            label="How CPU usage works"
            title="CPU cores for the scan"
            body={`How many processor cores the scan may use. More cores = faster scan, but your computer can feel slower meanwhile; fewer keeps Varnel and the reader smooth. One core is always left free. Recommended: ${rec}.`}
          />
        </div>
      )}
    </div>
  );
}

function GroupCard({ group, selected, previewed, onToggle, onPick, onPreview }: { group: DuplicateGroup; selected: Set<string>; previewed: string | null; onToggle(p: DuplicatePage): void; onPick(keys: string[]): void; onPreview(p: DuplicatePage): void }) {
  const readOnly = group.pages.filter((p) => !p.deletable).length;
  const captions = useMemo(() => tileCaptions(group.pages.map((p) => p.chapter_label)), [group.pages]);
  return (
    <section className="dedup-group" data-testid="dedup-group" aria-label={`Group ${group.id + 1}`}>
      <header>
        <span className={`dedup-badge ${group.kind}`}>{group.kind === "exact" ? "Identical" : "Similar"}</span>
        <span className="dedup-count">{`${group.pages.length} copies · ${group.chapters} ${plural(group.chapters, "chapter")}`}</span>
        {readOnly > 0 && (
          <span className="dedup-readonly" title="CBR/7z archives can't be rewritten, so these pages can't be deleted">
            <Lock size={12} aria-hidden /> {`${readOnly} read-only`}
          </span>
        )}
        <span className="dedup-links">
          <button type="button" className="link" onClick={() => onPick(groupPicks(group, false))}>
            Select copies
          </button>
          <button type="button" className="link" onClick={() => onPick(groupPicks(group, true))}>
            All
          </button>
        </span>
      </header>
      <div className="dedup-tiles">
        {group.pages.map((p: ShownPage, i) => {
          const k = pageKey(p);
          const on = selected.has(k);
          const cls = ["dedup-tile", on ? "selected" : "", previewed === k ? "previewed" : "", p.deletable ? "" : "locked", p.failed ? "failed" : ""]
            .filter(Boolean)
            .join(" ");
          return (
            <div key={k} className={cls} title={p.failed ?? `${p.chapter_label} · ${p.name}`} data-testid="dedup-tile">
              <button type="button" className="dedup-thumb" aria-label={`Preview ${p.chapter_label} · ${p.name}`} onClick={() => onPreview(p)}>
                {p.thumb ? <img src={p.thumb} alt="" decoding="async" /> : <span className="dedup-nothumb" />}
              </button>
              {i === 0 && !on && (
                <span className="dedup-keep" title="Kept: the copies are picked, this one stays">
                  keep
                </span>
              )}
              {p.deletable ? (
                <button type="button" className={`dedup-check${on ? " on" : ""}`} aria-pressed={on} aria-label={on ? "Deselect" : "Select for deletion"} title={on ? "Deselect" : "Select for deletion"} onClick={() => onToggle(p)} />
              ) : (
                <span className="dedup-lock" title="Read-only (CBR/7z) — can't delete">
                  <Lock size={12} aria-hidden />
                </span>
              )}
              <span className="dedup-caption">{p.failed ? `${captions[i]} · not deleted` : captions[i]}</span>
            </div>
          );
        })}
      </div>
    </section>
  );
}

// Every root gets its local covers here.
const noSkip = (): boolean => false;

export default function DuplicatesScreen(_props: ScreenProps) {
  const shell = useShell();
  const library = useLibraryList();
  const series = useMemo(
    () =>
      library.map((s): PickerSeries & { record: SeriesRecord } => ({
        path: s.path,
        title: s.title,
        chapters: s.chapters,
        vols: s.vols,
        volume_archives: s.volumeArchives,
        volumes_estimated: s.volumesEstimated,
        record: s,
      })),
    [library],
  );
  const covers = useCovers(library, noSkip);
  const [chosen, setChosen] = useState<SeriesRecord | null>(null);
  // The series on screen now, for answers that come back later.
  const shownSeries = useRef<string | null>(null);
  shownSeries.current = chosen?.path ?? null;
  const [options, setOptions] = useState<ScanOptions>(DEFAULT_OPTIONS);
  const [cpus, setCpus] = useState(0);
  const [cores, setCoresState] = useState(0);
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [report, setReport] = useState<DuplicateReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [deleting, setDeleting] = useState(false);
  const [preview, setPreview] = useState<DuplicatePage | null>(null);
  const [previewUrl, setPreviewUrl] = useState("");
  const [previewLoading, setPreviewLoading] = useState(false);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [leftW, setLeftW] = useState(dedupLayout.leftW.get);
  const [rightW, setRightW] = useState(dedupLayout.rightW.get);
  const [room, setRoom] = useState(() => (typeof window === "undefined" ? 1400 : window.innerWidth));
  const token = useRef(0);
  const optionsButton = useRef<HTMLButtonElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    const known = (n: number) => {
      if (!live) return;
      setCpus(n);
      const stored = dedupThreads.get();
      if (stored <= 0) dedupThreads.set(recommendedCores(n));
      setCoresState(coresShown(dedupThreads.get(), n));
    };
    cpuCount().then(known);
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const el = bodyRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setRoom(el.clientWidth));
    ro.observe(el);
    setRoom(el.clientWidth);
    return () => ro.disconnect();
  }, []);

  const setCores = (n: number) => {
    setCoresState(n);
    dedupThreads.set(n);
  };

  const title = chosen?.title ?? "";
  const noType = !options.exact && !options.similar;
  const percent = progress ? progressPercent(progress.done, progress.total) : 0;

  const choose = (s: SeriesRecord) => {
    if (scanning) return;
    setChosen(s);
    setError(null);
    setReport(null);
    setSelected(new Set());
    setPreview(null);
  };

  const scan = async () => {
    if (!chosen || noType || scanning) return;
    const mine = ++token.current;
    setOptionsOpen(false);
    setScanning(true);
    setError(null);
    setReport(null);
    setSelected(new Set());
    setPreview(null);
    setProgress({ done: 0, total: 0, label: "Starting…" });
    try {
      const r = await scanSeriesDuplicates(
        { path: chosen.path, exact: options.exact, similar: options.similar, threshold: options.sensitivity },
        (p) => {
          if (token.current === mine) setProgress(p as Progress);
        },
      );
      if (token.current !== mine) return;
      setReport(r);
      if (r?.cancelled) shell.push("Scan cancelled.", "info");
      else if (r && r.groups.length === 0) shell.push("No duplicates found.", "success");
    } catch (err) {
      if (token.current === mine) setError(String(err));
    } finally {
      if (token.current === mine) {
        setScanning(false);
        setProgress(null);
      }
    }
  };

  const remove = async () => {
    if (!chosen || !report || selected.size === 0 || deleting) return;
    const plan = deletePlan(report, selected);
    const n = plan.pages.length;
    const ok = await shell.askConfirm({
      title: `Delete ${n} ${plural(n, "page")}?`,
      body: confirmBody(plan.emptied),
      detail: chosen.title,
      okLabel: "Delete permanently",
      cancelLabel: "Cancel",
      danger: true,
    });
    if (!ok) return;
    setDeleting(true);
    setError(null);
    try {
      const res = await deleteDuplicatePages(
        plan.pages.map((p) => ({ chapterPath: p.chapter_path, entry: p.entry, inArchive: p.in_archive })),
      );
      if (res) {
        const undoId = res.undoId;
        const series = chosen.path;
        shell.push(
          deletedToast(res),
          res.warnings.length ? "info" : "success",
          12000,
          undoId
            ? {
                label: "Undo",
                onClick: () => {
                  undoPageEdit(undoId).then(
                    () => {
                      shell.push("Deleted pages restored. Scan again to see them grouped.", "success");
                      if (shownSeries.current === series) setReport(null);
                    },
                    (e: unknown) => shell.push(String(e), "error"),
                  );
                },
              }
            : undefined,
        );
        for (const w of res.warnings) shell.push(w, "error", 6000);
        const next = afterDelete(report, plan.pages, res.warnings);
        setReport(next);
        setSelected(new Set());
        if (preview && !next.groups.some((g) => g.pages.some((p) => pageKey(p) === pageKey(preview)))) setPreview(null);
      }
    } catch (err) {
      setError(String(err));
    } finally {
      setDeleting(false);
    }
  };

  const previewKey = preview ? pageKey(preview) : null;
  // The image follows the page shown, not the record's identity.
  const previewPath = preview?.chapter_path;
  const previewEntry = preview?.entry;
  const previewInArchive = preview?.in_archive ?? false;
  useEffect(() => {
    if (previewPath === undefined || previewEntry === undefined) return;
    let current = true;
    setPreviewLoading(true);
    setPreviewUrl("");
    dedupPageImage({ chapterPath: previewPath, entry: previewEntry, inArchive: previewInArchive }).then((url) => {
      if (!current) return;
      setPreviewUrl(url);
      setPreviewLoading(false);
    });
    return () => {
      current = false;
    };
  }, [previewPath, previewEntry, previewInArchive]);

  const pick = (keys: string[]) => setSelected((s) => new Set([...s, ...keys]));
  const togglePage = (p: DuplicatePage) => setSelected((s) => toggle(s, p));
  const pane = previewLayout(rightW, room, leftW);
  const status = statusLine(title, scanning, percent, report);
  const groups = report?.groups ?? [];

  useEffect(() => {
    if (selected.size === 0) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setSelected(new Set());
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [selected.size]);

  let content;
  if (scanning) {
    content = (
      <div className="dedup-card dedup-progress" data-testid="dedup-progress">
        <h3>{`Scanning ${title}…`}</h3>
        <div className="dedup-bar">
          <span style={{ width: `${percent}%` }} />
        </div>
        <p>
          {`${progress && progress.total > 0 ? `${percent}%` : ""} ${progress?.label || "Working…"}`.trim()}
          {progress && progress.total > 0 ? ` ${progress.done}/${progress.total}` : ""}
        </p>
      </div>
    );
  } else if (!chosen) {
    content = (
      <PickerEmptyState
        icon={<Copy size={24} />}
        title="Pick a series to scan for repeated pages"
        steps={["Pick a series on the left", "Choose Exact (fast) or Similar (slower, finds re-scans)", "Review the groups, then delete the copies you don't need"]}
      />
    );
  } else if (!report) {
    content = <PickerEmptyState icon={<Copy size={24} />} title={`Scan ${title} for duplicates`} body={`${optionsLabel(options)}. Each group keeps its first page, so you only pick the copies.`} />;
  } else if (groups.length === 0) {
    content = <PickerEmptyState icon={<Copy size={24} />} tone="var(--green)" title="No duplicates found" body="Every page in this series is unique with these settings." />;
  } else {
    content = (
      <>
        <div className="dedup-summary">
          <span>{`${report.scanned_pages} ${plural(report.scanned_pages, "page")} · ${report.chapters} ${plural(report.chapters, "chapter")} scanned`}</span>
          <button type="button" className="link" title="Pick every copy but the first page of each group" onClick={() => setSelected(reportPicks(report, false))}>
            Select copies
          </button>
          <button type="button" className="link" title="Pick every page, the first ones too — nothing of these pages is left" onClick={() => setSelected(reportPicks(report, true))}>
            Select every page
          </button>
          {selected.size > 0 && (
            <button type="button" className="link" onClick={() => setSelected(new Set())}>
              Clear
            </button>
          )}
        </div>
        {groups.map((g) => (
          <GroupCard key={g.id} group={g} selected={selected} previewed={previewKey} onToggle={togglePage} onPick={pick} onPreview={setPreview} />
        ))}
      </>
    );
  }

  return (
    <div className="dedup-screen">
      <PageHeader title="Duplicate pages" subtitle={SUBTITLE} />
      <div className="dedup-body" ref={bodyRef}>
        <aside className="dedup-left" style={{ width: leftW }}>
          <SeriesPickerList
            series={series}
            cover={(s) => s.record.coverImage ?? covers.get(s.record.path) ?? null}
            selected={chosen?.path ?? null}
            onChoose={(s) => choose(s.record)}
            busy={scanning}
            label="Series to scan"
          />
        </aside>
        <Resizer
          label="Resize series list"
          width={leftW}
          bounds={LEFT_BOUNDS}
          leftEdge={false}
          onChange={(w) => {
            setLeftW(w);
            dedupLayout.leftW.set(w);
          }}
        />
        <main className="dedup-main" aria-busy={scanning}>
          <div className="dedup-top">
            <strong className="dedup-title">{chosen ? chosen.title : "No series picked"}</strong>
            {report && groups.length > 0 && <span className="dedup-found">{summaryLine(report)}</span>}
            <span className="dedup-actions">
              <button
                type="button"
                ref={optionsButton}
                className={`btn${noType ? " danger-text" : ""}`}
                disabled={scanning}
                aria-expanded={optionsOpen}
                onClick={() => setOptionsOpen((o) => !o)}
              >
                {optionsLabel(options)}
              </button>
              <button
                type="button"
                className="btn primary"
                disabled={!scanning && (!chosen || noType)}
                title={!scanning && !chosen ? "Pick a series first" : !scanning && noType ? "Pick exact or similar" : undefined}
                onClick={() => (scanning ? stopTool("dedup") : scan())}
              >
                {scanButtonLabel(scanning, !!report)}
              </button>
            </span>
            {optionsOpen && (
              <OptionsPopover
                options={options}
                setOptions={setOptions}
                cpus={cpus}
                cores={cores}
                setCores={setCores}
                onClose={(focus) => {
                  setOptionsOpen(false);
                  if (focus) optionsButton.current?.focus();
                }}
              />
            )}
          </div>
          {error && (
            <div className="dedup-notice" role="alert">
              {error}
            </div>
          )}
          {!scanning &&
            report?.damaged?.map((d) => (
              <div key={d} className="dedup-notice" data-testid="dedup-damaged">
                Damaged chapter, its unreadable pages were not compared: {d}
              </div>
            ))}
          <div className="dedup-content">{content}</div>
          <p className="sr-only" role="status">
            {status}
          </p>
          {selected.size > 0 && (
            <div className="dedup-selbar" role="toolbar" aria-label="Selected pages">
              <span>{`${selected.size} ${plural(selected.size, "page")}`}</span>
              <button type="button" className="icon-btn" title="Clear selection (Esc)" aria-label="Clear selection (Esc)" onClick={() => setSelected(new Set())}>
                <X size={14} />
              </button>
              <button type="button" className="btn danger" disabled={deleting} onClick={remove}>
                {deleting ? "Deleting…" : "Delete permanently"}
              </button>
            </div>
          )}
        </main>
        {preview && (
          <>
            {!pane.floating && (
              <Resizer
                label="Resize page preview"
                width={rightW}
                bounds={RIGHT_BOUNDS}
                leftEdge
                onChange={(w) => {
                  setRightW(w);
                  dedupLayout.rightW.set(w);
                }}
              />
            )}
            <aside className={`dedup-preview${pane.floating ? " floating" : ""}`} style={{ width: pane.width }} aria-label="Page preview">
              <header>
                <span>
                  <strong>{preview.chapter_label}</strong> <span>{preview.name}</span>
                </span>
                <button type="button" className="icon-btn" aria-label="Close preview" title="Close preview" onClick={() => setPreview(null)}>
                  <X size={14} />
                </button>
              </header>
              <div className="dedup-preview-image">
                {previewLoading ? <p>Loading…</p> : previewUrl ? <img src={previewUrl} alt={`${preview.chapter_label} · ${preview.name}`} /> : <p>Couldn't load this page.</p>}
              </div>
              {preview.deletable ? (
                <button type="button" className={`btn${selected.has(pageKey(preview)) ? " danger" : ""}`} onClick={() => togglePage(preview)}>
                  {selected.has(pageKey(preview)) ? "Selected for deletion" : "Select for deletion"}
                </button>
              ) : (
                <p className="dedup-readonly">Read-only (CBR/7z) — can't delete</p>
              )}
            </aside>
          </>
        )}
      </div>
    </div>
  );
}
