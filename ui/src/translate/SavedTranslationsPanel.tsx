// The saved-translations panel: every saved page by series and chapter,
// its recognised text beside the translation, corrections in place with
// undo, search, and deleting one series' pages.
import { useEffect, useRef, useState } from "react";
import { useModalFocus } from "../components/modal";
import { errorText } from "../platform/errors";
import { clearSaved, editSaved, savedChapters, savedSeries } from "./api";
import {
  chapterTitle,
  editorRows,
  engineLabel,
  hasLetter,
  languageName,
  plural,
  relativeDate,
  replacePage,
  samePath,
  searchChapters,
  sortChapters,
  sourceOf,
  type ChapterPages,
  type SavedPage,
  type SeriesSummary,
} from "./logic";

const errText = errorText;

function Cell({ page, index, onSave }: { page: SavedPage; index: number; onSave(index: number, text: string | null): Promise<boolean> }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const value = page.out[index] ?? "";
  const edited = page.edited.includes(index);
  const machine = page.machine[index];

  useEffect(() => {
    if (editing && area.current) {
      area.current.focus();
      area.current.select();
    }
  }, [editing]);

  const save = async (next: string | null) => {
    setSaving(true);
    const ok = await onSave(index, next);
    setSaving(false);
    if (ok) setEditing(false);
  };

  if (editing) {
    const blank = text.trim() === "";
    return (
      <div className="st-editor">
        <textarea
          ref={area}
          rows={editorRows(text)}
          value={text}
          aria-label="Correct this translation"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.stopPropagation();
              setEditing(false);
            } else if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              if (!blank && !saving) void save(text);
            }
          }}
        />
        <div className="st-editor-btns">
          <button type="button" className="tr-btn" onClick={() => setEditing(false)}>
            Cancel
          </button>
          <button type="button" className="tr-btn accent" disabled={saving || blank} onClick={() => void save(text)}>
            Save
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="st-cell">
      <button
        type="button"
        className="st-out"
        title={edited && machine !== undefined ? `Your correction — the translation said: “${machine}”. Click to edit.` : "Click to correct this translation"}
        onClick={() => {
          setText(value);
          setEditing(true);
        }}
      >
        {value}
      </button>
      {edited && (
        <span className="st-edited">
          <span className="st-badge">edited</span>
          <button type="button" className="st-undo" title={machine !== undefined ? `Back to “${machine}”` : "Back to the translation"} onClick={() => void save(null)}>
            Undo
          </button>
        </span>
      )}
    </div>
  );
}

export function SavedTranslationsPanel({ initialSeries, onClose }: { initialSeries: string; onClose(r: { changed: boolean }): void }) {
  const [list, setList] = useState<SeriesSummary[] | null>(null);
  const [selected, setSelected] = useState("");
  const [chapters, setChapters] = useState<ChapterPages[] | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [search, setSearch] = useState("");
  const [confirm, setConfirm] = useState(false);
  const [error, setError] = useState("");
  const changed = useRef(false);
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
  const close = () => onClose({ changed: changed.current });
  const closeNow = useRef(close);
  closeNow.current = close;

  // Escape closes the panel wherever the focus is (an editor's Escape stops first).
  useEffect(() => {
    const h = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      closeNow.current();
    };
    document.addEventListener("keydown", h);
    return () => document.removeEventListener("keydown", h);
  }, []);

  useEffect(() => {
    savedSeries().then(
      (l) => {
        setList(l);
        const pre = l.find((s) => initialSeries && samePath(s.series, initialSeries));
        setSelected(pre ? pre.series : (l[0]?.series ?? ""));
      },
      (e) => setError(errText(e)),
    );
  }, [initialSeries]);

  const asked = useRef("");
  useEffect(() => {
    setChapters(null);
    setExpanded(new Set());
    setConfirm(false);
    asked.current = selected;
    if (!selected) return;
    savedChapters(selected).then(
      (d) => {
        if (asked.current !== selected) return;
        const sorted = sortChapters(d);
        setChapters(sorted);
        if (sorted.length === 1) setExpanded(new Set([sorted[0].chapter]));
      },
      (e) => asked.current === selected && setError(errText(e)),
    );
  }, [selected]);

  const saveCell = async (chapter: string, page: SavedPage, index: number, text: string | null): Promise<boolean> => {
    try {
      const updated = await editSaved({
        series: selected,
        chapter,
        page: page.page,
        source: sourceOf(page),
        target: page.target,
        engine: page.engine,
        index,
        text,
      });
      setChapters((cs) => (cs ? replacePage(cs, chapter, updated) : cs));
      changed.current = true;
      setError("");
      return true;
    } catch (e) {
      setError(errText(e));
      return false;
    }
  };

  const deleteSeries = async () => {
    try {
      await clearSaved(selected);
      const rest = (list ?? []).filter((s) => s.series !== selected);
      setList(rest);
      setSelected(rest[0]?.series ?? "");
    } catch (e) {
      setError(errText(e));
    }
  };

  const current = list?.find((s) => s.series === selected);
  const searching = search.trim() !== "";
  const shown = chapters ? searchChapters(chapters, search) : null;
  const matching = shown ? shown.reduce((n, c) => n + c.pages.length, 0) : 0;

  return (
    <div className="st-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div
        className="st-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Saved translations"
        ref={box}
        onKeyDown={(e) => {
          // Keys stay in the panel; Escape reaches the listener above.
          if (e.key !== "Escape") e.stopPropagation();
        }}
      >
        <header className="st-head">
          <div>
            <h2>Saved translations</h2>
            <p className="st-sub">
              Kept on this computer only. Click a translation to correct it — your corrections stay when a page is translated again, and the local
              model follows them.
            </p>
          </div>
          <button type="button" className="tr-btn" onClick={close}>
            Close
          </button>
        </header>
        {error && <p className="st-error">{error}</p>}
        {list && list.length === 0 ? (
          <p className="st-empty">Nothing saved yet. Pages you translate in the reader show up here.</p>
        ) : (
          <div className="st-body">
            <nav className="st-series" aria-label="Series">
              {!list && <p className="st-dim">Loading…</p>}
              {list?.map((s) => (
                <button key={s.series} type="button" title={s.series} className={`st-series-btn${s.series === selected ? " on" : ""}`} onClick={() => setSelected(s.series)}>
                  <span className="st-series-title">{s.title}</span>
                  <span className="st-dim">
                    {s.pages} {plural(s.pages, "page")} · {s.targets.map(languageName).join(", ")} · {relativeDate(s.last)}
                  </span>
                </button>
              ))}
            </nav>
            <section className="st-main">
              {current && (
                <div className="st-main-head">
                  <h3>{current.title}</h3>
                  <p className="st-dim">
                    {current.pages} pages in {current.chapters} {plural(current.chapters, "chapter")}/{plural(current.chapters, "volume")} ·{" "}
                    {Math.max(1, Math.round(current.bytes / 1024))} KB
                    {searching && ` · ${matching} matching ${plural(matching, "page")}`}
                  </p>
                  <div className="st-tools">
                    <input
                      type="search"
                      className="st-search"
                      placeholder="Search this series…"
                      aria-label="Search the saved translations"
                      value={search}
                      onChange={(e) => setSearch(e.target.value)}
                    />
                    {confirm ? (
                      <>
                        <button type="button" className="tr-btn" onClick={() => setConfirm(false)}>
                          Keep
                        </button>
                        <button type="button" className="tr-btn danger" onClick={() => void deleteSeries()}>
                          Delete {current.pages} pages
                        </button>
                      </>
                    ) : (
                      <button type="button" className="tr-btn" title="Delete this series' saved translations" onClick={() => setConfirm(true)}>
                        Delete…
                      </button>
                    )}
                  </div>
                </div>
              )}
              {current && !shown && <p className="st-dim">Loading…</p>}
              {shown && searching && shown.length === 0 && <p className="st-dim">Nothing matches “{search.trim()}”.</p>}
              {shown?.map((c) => {
                const open = searching || expanded.has(c.chapter);
                return (
                  <div key={c.chapter} className="st-chapter">
                    <button
                      type="button"
                      className="st-chapter-row"
                      aria-expanded={open}
                      onClick={() =>
                        setExpanded((s) => {
                          const n = new Set(s);
                          if (n.has(c.chapter)) n.delete(c.chapter);
                          else n.add(c.chapter);
                          return n;
                        })
                      }
                    >
                      <span className="st-chapter-title">{chapterTitle(c.chapter)}</span>
                      <span className="st-dim">
                        {c.pages.length} {plural(c.pages.length, "page")}
                      </span>
                      <span className={`st-chevron${open ? " open" : ""}`} aria-hidden="true">
                        ›
                      </span>
                    </button>
                    {open &&
                      c.pages.map((p) => {
                        const lettered = p.texts.map((t, i) => [t, i] as const).filter(([t]) => hasLetter(t));
                        return (
                          <article key={`${p.page}|${sourceOf(p)}|${p.target}|${p.engine}`} className="st-page">
                            <header className="st-page-head">
                              <strong>Page {p.page + 1}</strong>
                              <span>{sourceOf(p) !== "en" ? `${languageName(sourceOf(p))} → ${languageName(p.target)}` : languageName(p.target)}</span>
                              <span>{engineLabel(p.engine)}</span>
                              <span className="st-dim">{relativeDate(p.at)}</span>
                            </header>
                            {lettered.length === 0 ? (
                              <p className="st-dim">No text on this page.</p>
                            ) : (
                              lettered.map(([t, i]) => (
                                <div key={i} className="st-line">
                                  <p className="st-src">{t}</p>
                                  <Cell page={p} index={i} onSave={(index, text) => saveCell(c.chapter, p, index, text)} />
                                </div>
                              ))
                            )}
                          </article>
                        );
                      })}
                  </div>
                );
              })}
            </section>
          </div>
        )}
      </div>
    </div>
  );
}
