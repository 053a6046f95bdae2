// The series screen's card, in chapter mode, for chapters the catalog has
// and the library lacks; the chooser asks the sources what they carry.
import { useEffect, useRef, useState } from "react";
import { useModalFocus } from "../components/modal";
import { pad2, plural } from "./records";
import { catalogSeriesFor, downloadChosenChapters, listMissingChapters, type MissingChapter } from "./requests";
import "./missing.css";

export function missingChapterCount(plan: { chapters: number[] }[], catalogChapters: number, owned: number[]): number {
  const have = new Set(owned);
  const planned = new Set(plan.flatMap((v) => v.chapters.map(Number)));
  const notOnDisk = [...planned].filter((c) => !have.has(c)).length;
  return Math.max(0, notOnDisk, (Number(catalogChapters) || 0) - have.size);
}

export function MissingChaptersCard({ title, path, owned }: { title: string; path: string; owned: number[] }) {
  const [open, setOpen] = useState(false);
  const cat = catalogSeriesFor(title);
  if (!cat) return null;
  const n = missingChapterCount(Array.isArray(cat.volumePlan) ? cat.volumePlan : [], Number(cat.chaps) || 0, owned);
  if (!n) return null;
  return (
    <div className="series-card series-missing" data-testid="missing-chapters">
      <span className="series-missing-count">{n} missing</span>
      <button type="button" className="btn small" title="per the catalog · kept as chapters" onClick={() => setOpen(true)}>
        Download missing chapters
      </button>
      {open && <ChapterChooser title={title} path={path} owned={owned} onClose={() => setOpen(false)} />}
    </div>
  );
}

function ChapterChooser({ title, path, owned, onClose }: { title: string; path: string; owned: number[]; onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  const [list, setList] = useState<{ items: MissingChapter[]; source: string } | null | "loading">("loading");
  const [picked, setPicked] = useState<Set<number>>(new Set());
  useEffect(() => {
    let live = true;
    void listMissingChapters({ title }, path, owned).then((r) => {
      if (!live) return;
      setList(r);
      setPicked(new Set(r?.items.map((i) => i.n) ?? []));
      if (!r) onClose();
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- asks the sources once per opening
  }, []);
  const items = list && list !== "loading" ? list.items : [];
  const k = picked.size;
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} className="modal" role="dialog" aria-modal="true" aria-label="Missing chapters" onKeyDown={(e) => e.key === "Escape" && onClose()}>
        {list === "loading" && <p>Looking up the chapters on your sources…</p>}
        {list && list !== "loading" && !items.length && <p>You already have every chapter the source has.</p>}
        {list && list !== "loading" && items.length > 0 && (
          <>
            <h2>
              {items.length} missing on {list.source} · kept as chapters
            </h2>
            <ul className="missing-chapter-list">
              {items.map((it) => (
                <li key={it.n}>
                  <label>
                    <input
                      type="checkbox"
                      className="check"
                      checked={picked.has(it.n)}
                      onChange={() =>
                        setPicked((s) => {
                          const next = new Set(s);
                          if (next.has(it.n)) next.delete(it.n);
                          else next.add(it.n);
                          return next;
                        })
                      }
                    />
                    Ch. {it.n} <span className="dim">{it.planned ? `Vol. ${pad2(it.vol)}` : "no volume yet"}</span>
                  </label>
                </li>
              ))}
            </ul>
          </>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          {items.length > 0 && (
            <button
              type="button"
              className="btn primary"
              disabled={!k}
              onClick={() => {
                if (downloadChosenChapters({ title }, path, [...picked])) onClose();
              }}
            >
              Download {plural(k, "chapter", "chapters")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
