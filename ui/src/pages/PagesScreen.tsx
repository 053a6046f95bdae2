// The Pages screen: pick a series, see its editable files, open one or
// several in the page editor, and restore earlier edits from the history.
import { useCallback, useEffect, useMemo, useState } from "react";
import { FilePenLine, History, X } from "lucide-react";
import { PageHeader } from "../components/PageHeader";
import { useCovers } from "../library";
import { useShell, type ScreenProps } from "../model/context";
import { useLibraryList } from "../model/library";
import type { SeriesRecord } from "../model/series";
import { errorText } from "../platform";
import { PickerEmptyState, SeriesPickerList, SortDirectionToggle, type PickerSeries } from "../picker";
import { editHistory, openPageEditor, pageEditUnits, undoEdit, usePageEditRevision, type EditHistoryItem } from "./api";
import { EditHistoryDrawer } from "./EditHistoryDrawer";
import { pickedTarget, shownUnits, type PageEditUnit, type UnitSort } from "./logic";
import "./pages.css";

const noSkip = (): boolean => false;

export function openEditor(series: SeriesRecord, unit: { label: string; indices: number[] }): void {
  if (!series.path) return;
  openPageEditor({ path: series.path, indices: unit.indices, title: `${series.title} · ${unit.label}`, label: unit.label, series });
}

export default function PagesScreen(_props: ScreenProps) {
  const shell = useShell();
  const library = useLibraryList();
  const revision = usePageEditRevision();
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
  const [units, setUnits] = useState<PageEditUnit[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<UnitSort>("order");
  const [desc, setDesc] = useState(false);
  const [picks, setPicks] = useState<Set<string>>(new Set());
  const [history, setHistory] = useState<EditHistoryItem[]>([]);
  const [drawer, setDrawer] = useState(false);

  const loadHistory = useCallback(() => {
    editHistory().then(setHistory, () => setHistory([]));
  }, []);
  useEffect(loadHistory, [loadHistory, revision]);

  const path = chosen?.path ?? null;
  useEffect(() => {
    if (!path) return;
    let live = true;
    if (revision === 0) setUnits([]);
    setLoading(true);
    setError(null);
    pageEditUnits(path).then(
      (u) => live && setUnits(u),
      (e) => {
        if (!live) return;
        setUnits([]);
        setError(errorText(e));
      },
    ).finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [path, revision]);

  const choose = (s: SeriesRecord) => {
    setChosen(s);
    setUnits([]);
    setFilter("");
    setPicks(new Set());
  };

  const shown = useMemo(() => shownUnits(units, filter, sort, desc), [units, filter, sort, desc]);
  const multi = units.length > 1;
  const open = (u: PageEditUnit) => {
    if (picks.size) {
      setPicks((p) => {
        const n = new Set(p);
        if (n.has(u.label)) n.delete(u.label);
        else n.add(u.label);
        return n;
      });
      return;
    }
    if (chosen) openEditor(chosen, u);
  };
  const togglePick = (u: PageEditUnit) =>
    setPicks((p) => {
      const n = new Set(p);
      if (n.has(u.label)) n.delete(u.label);
      else n.add(u.label);
      return n;
    });
  const openPicked = () => {
    const t = pickedTarget(units, picks);
    if (t && chosen) openEditor(chosen, t);
    setPicks(new Set());
  };

  let content: React.ReactNode;
  if (!chosen) {
    content = library.some((s) => s.path) ? (
      <PickerEmptyState
        icon={<FilePenLine size={24} />}
        title="Pick a series to edit its pages"
        steps={["Pick a series on the left", "Open a volume or chapter — or pick several to edit together", "Reorder, rotate, split, crop or delete pages, then save"]}
      />
    ) : (
      <PickerEmptyState icon={<FilePenLine size={24} />} title="Add a series to your library first" />
    );
  } else {
    content = (
      <>
        <div className="pages-top">
          <nav className="pe-crumbs" aria-label="Breadcrumb">
            <button type="button" className="link" onClick={() => setChosen(null)}>
              Pages
            </button>
            <span aria-hidden="true">/</span>
            <strong>{chosen.title}</strong>
          </nav>
          <span className="pe-badge">{`${units.length} ${units.length === 1 ? "file" : "files"}`}</span>
          {multi && (
            <div className="pages-tools">
              <input type="search" placeholder="Filter files…" aria-label="Filter files" value={filter} onChange={(e) => setFilter(e.target.value)} />
              <select aria-label="Sort files by" value={sort} onChange={(e) => setSort(e.target.value as UnitSort)}>
                <option value="order">Reading order</option>
                <option value="name">Name</option>
              </select>
              <SortDirectionToggle descending={desc} onToggle={() => setDesc((d) => !d)} />
            </div>
          )}
        </div>
        {error && (
          <p className="pe-notice warn" role="alert">
            {error}
          </p>
        )}
        {loading && units.length === 0 && !error && <p className="pe-empty">Loading…</p>}
        {!loading && !error && units.length === 0 && <p className="pe-empty">No editable files found in this series.</p>}
        <div className="pages-grid">
          {shown.map((u) => {
            const picked = picks.has(u.label);
            return (
              <div key={u.label} className={`pages-card${picked ? " picked" : ""}`}>
                <button type="button" className="pages-open" title={u.convert ? `${u.label} — RAR/7z, saving converts it to CBZ` : `Edit pages of ${u.label}`} onClick={() => open(u)}>
                  <span className="pages-thumb">{u.thumb ? <img src={u.thumb} alt="" loading="lazy" decoding="async" /> : null}</span>
                  <strong>{u.label}</strong>
                  {u.indices.length > 1 && <span className="pe-dim">{`${u.indices.length} chapters`}</span>}
                  {u.convert && <span className="pe-badge convert">RAR → CBZ</span>}
                </button>
                {multi && (
                  <button
                    type="button"
                    className={`pages-pick${picked ? " on" : ""}`}
                    aria-label={`Pick ${u.label} to edit together`}
                    aria-pressed={picked}
                    title={picked ? "Unpick" : "Pick to edit together with other files"}
                    onClick={() => togglePick(u)}
                  />
                )}
              </div>
            );
          })}
        </div>
        {picks.size > 0 && (
          <div className="pages-picks" role="toolbar" aria-label="Picked files">
            <span>{`${picks.size} ${picks.size === 1 ? "file" : "files"}`}</span>
            <button type="button" className="icon-btn" aria-label="Clear the picks" onClick={() => setPicks(new Set())}>
              <X size={14} />
            </button>
            <button type="button" className="btn primary" title={picks.size > 1 ? "Move pages between them, or merge one into another" : undefined} onClick={openPicked}>
              {picks.size > 1 ? "Edit together" : "Edit pages"}
            </button>
          </div>
        )}
      </>
    );
  }

  return (
    <div className="pages-screen">
      <PageHeader
        title="Page editor"
        subtitle="Open a volume or chapter to reorder, delete or rotate its pages, or pick a new cover."
        right={
          history.length > 0 && (
            <button type="button" className="btn" onClick={() => setDrawer(true)}>
              <History size={14} /> {`History (${history.length})`}
            </button>
          )
        }
      />
      <div className="pages-body">
        <aside className="pages-left">
          <SeriesPickerList
            series={series}
            cover={(s) => s.record.coverImage ?? covers.get(s.record.path) ?? null}
            selected={chosen?.path ?? null}
            onChoose={(s) => choose(s.record)}
            label="Series to edit"
          />
        </aside>
        <main className="pages-main">{content}</main>
      </div>
      {drawer && (
        <EditHistoryDrawer
          items={history}
          onClose={() => setDrawer(false)}
          askConfirm={shell.askConfirm}
          toast={shell.push}
          onRestore={(id) => undoEdit(id, null)}
          reload={loadHistory}
        />
      )}
    </div>
  );
}
