// "Chapters in each volume": rows with guesses and completion, or free text.
import {
  memo,
  useDeferredValue,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type Ref,
} from "react";
import { readRaw, writeRaw } from "../model/settings";
import {
  cleanVolumeText,
  completeVolume,
  highestWhole,
  isFilled,
  isOpenRange,
  parseChapterList,
  planGuesses,
  planToText,
  planWarnings,
  readPastedList,
  readPlanText,
  shownVolumes,
  textModeEnter,
  validatePlan,
  type PlanTexts,
  type Reference,
} from "./chapters";
import { cellsIn, columnsFor, windowFor, type GridWindow } from "./gridWindow";

export interface PlanValues {
  volumes: string;
  chapters: string;
  volumePlan: PlanTexts;
}

interface Props {
  values: PlanValues;
  onChange(v: PlanValues): void;
  baseline?: PlanTexts | null;
  errors?: { volumes?: string; volumePlan?: string };
  required?: boolean;
  reference?: Reference | null;
  focusSignal?: number;
  ref?: Ref<VolumeEditorHandle>;
}

export interface VolumeEditorHandle {
  // Scrolls volume n's cell into view and focuses it, drawing it first if needed.
  showVolume(n: number, smooth: boolean): void;
}

const MODE_KEY = "varnel.contrib.planMode";
// The grid's narrowest column (as in the stylesheet) and the rows drawn
// beyond each edge of the view.
const CELL_MIN = 180;
const OVERSCAN = 3;

export function VolumeEditor({ values, onChange, baseline, errors, required, reference, focusSignal, ref }: Props) {
  const [mode, setMode] = useState<"rows" | "text">(() => (readRaw(MODE_KEY) === "text" ? "text" : "rows"));
  const [confirmed, setConfirmed] = useState(false);
  const [question, setQuestion] = useState<{ n: number; plan: PlanTexts; focus: number } | null>(null);
  const [paste, setPaste] = useState<string | null>(null);
  const [text, setText] = useState(() => planToText(values.volumePlan));
  const inputs = useRef(new Map<number, HTMLInputElement>());
  const pendingFocus = useRef<number | null>(null);
  const grid = useRef<HTMLDivElement>(null);
  // Only the rows near the view are in the page, once the grid is measured.
  const [geo, setGeo] = useState<(GridWindow & { cellH: number }) | null>(null);
  const [focused, setFocused] = useState<number | null>(null);
  // A volume asked for from outside, drawn until it takes the focus.
  const [wanted, setWanted] = useState<{ n: number; smooth: boolean | null } | null>(null);
  const plan = values.volumePlan;
  const shown = shownVolumes(values.volumes, plan);
  // Guesses are worked out when an empty cell or a completion needs them.
  const guessOf = useMemo(() => {
    let all: ReturnType<typeof planGuesses> | null = null;
    return (n: number) => (all ??= planGuesses(plan, shown + 1)).get(n);
  }, [plan, shown]);
  // The checks and counts follow a keystroke in the render after its frame,
  // so typing redraws only the typed volume.
  const later = useDeferredValue(values);
  const laterShown = shownVolumes(later.volumes, later.volumePlan);
  const checked = useMemo(() => validatePlan(later.volumePlan), [later.volumePlan]);
  const planError = checked ?? errors?.volumePlan ?? null;
  const questionOpen = !!question;
  const warn = useMemo(
    () => planWarnings({ plan: later.volumePlan, volumes: later.volumes, chapters: later.chapters, reference, questionOpen, planError }),
    [later, reference, questionOpen, planError],
  );
  const refKey = reference ? `${reference.site}:${reference.volumes}` : "";
  useEffect(() => setConfirmed(false), [refKey]);

  // the plan last read from the text: nothing to compare when it comes back
  const fromText = useRef<PlanTexts | null>(null);
  useEffect(() => {
    if (mode === "text" && plan !== fromText.current && JSON.stringify(readPlanText(text)) !== JSON.stringify(cleanPlan(plan))) setText(planToText(plan));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the text follows the plan, not its own edits
  }, [plan, mode]);

  useEffect(() => {
    const n = pendingFocus.current;
    if (n === null) return;
    pendingFocus.current = null;
    const el = inputs.current.get(n);
    if (el) {
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    }
  });

  useEffect(() => {
    if (!focusSignal) return;
    for (let n = 1; n <= shown; n++)
      if (!isFilled(plan[n])) {
        pendingFocus.current = n;
        const el = inputs.current.get(n);
        if (el) el.focus();
        else setWanted({ n, smooth: null });
        break;
      }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only when focus is asked for
  }, [focusSignal]);

  const hasGrid = mode === "rows" && paste === null && shown > 0;
  useImperativeHandle(
    ref,
    () => ({
      showVolume(n, smooth) {
        if (!hasGrid) return;
        const el = inputs.current.get(n);
        if (!el) return setWanted({ n, smooth });
        el.scrollIntoView?.({ block: "center", behavior: smooth ? "smooth" : "auto" });
        el.focus();
      },
    }),
    [hasGrid],
  );

  // A wanted volume is drawn by now: show it (smooth null: focus alone).
  useLayoutEffect(() => {
    if (!wanted) return;
    const el = inputs.current.get(wanted.n);
    if (!el) return;
    if (wanted.smooth !== null) el.scrollIntoView?.({ block: "center", behavior: wanted.smooth ? "smooth" : "auto" });
    el.focus();
    setWanted(null);
  }, [wanted, geo]);

  // Measures the grid against its scroller's view; state changes only when
  // the drawn rows or the columns change.
  const measure = useRef(() => {});
  measure.current = () => {
    const el = grid.current;
    if (!el) return;
    const cs = getComputedStyle(el);
    const rowGap = parseFloat(cs.rowGap) || 0;
    const cell = el.querySelector<HTMLElement>(".vol-cell");
    const cellH = cell?.offsetHeight || geo?.cellH || 0;
    // no layout (hidden, or not a browser): keep what was drawn
    if (!cellH || !el.clientWidth) return;
    const cols = columnsFor(el.clientWidth, CELL_MIN, parseFloat(cs.columnGap) || 0);
    // the cells' top edge, and the part of the window every scroller shows
    const box = el.getBoundingClientRect();
    const origin = box.top + el.clientTop + (parseFloat(cs.paddingTop) || 0) - el.scrollTop;
    let top = 0;
    let bottom = window.innerHeight;
    for (let p: HTMLElement | null = el; p; p = p.parentElement)
      if (/(auto|scroll|hidden)/.test(getComputedStyle(p).overflowY)) {
        const r = p.getBoundingClientRect();
        top = Math.max(top, r.top + p.clientTop);
        bottom = Math.min(bottom, r.top + p.clientTop + p.clientHeight);
      }
    const w = windowFor(cols, cellH + rowGap, top - origin, bottom - origin, OVERSCAN);
    setGeo((g) => (g && g.cols === w.cols && g.rowH === w.rowH && g.first === w.first && g.last === w.last && g.cellH === cellH ? g : { ...w, cellH }));
  };
  useLayoutEffect(() => measure.current(), [hasGrid, shown, paste, question]);
  useEffect(() => {
    const el = grid.current;
    if (!hasGrid || !el) return;
    // (an input scrolling its own text is not a move of the grid)
    const on = (e: Event) => {
      if (!(e.target instanceof Element) || e.target.contains(el)) measure.current();
    };
    // scroll events reach the document's capture phase from every scroller
    document.addEventListener("scroll", on, { capture: true, passive: true });
    window.addEventListener("resize", on);
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => measure.current());
    ro?.observe(el);
    // content above the grid changing size moves it too
    const around = el.parentElement?.parentElement;
    if (around) ro?.observe(around);
    return () => {
      document.removeEventListener("scroll", on, { capture: true });
      window.removeEventListener("resize", on);
      ro?.disconnect();
    };
  }, [hasGrid]);

  const emit = (p: PlanTexts, volumes = values.volumes) => onChange({ ...values, volumes, volumePlan: p });

  // The number of volumes becomes n, asking first beyond the site's count.
  const setCount = (n: number, proposed: PlanTexts, focus: number) => {
    if (reference && !confirmed && n > reference.volumes && n > shown) {
      const keep: PlanTexts = {};
      for (const [k, t] of Object.entries(proposed)) if (Number(k) <= shown) keep[k] = t;
      emit(keep);
      setQuestion({ n, plan: proposed, focus });
      return;
    }
    pendingFocus.current = focus;
    emit(proposed, String(n));
  };

  const setVol = (n: number, t: string) => emit({ ...plan, [n]: cleanVolumeText(t) });

  const onKey = (n: number, e: KeyboardEvent<HTMLInputElement>) => {
    const cur = plan[n] ?? "";
    if (!["Tab", "Enter", "ArrowDown", "ArrowUp", "Backspace"].includes(e.key)) return;
    const done = e.key === "Tab" || e.key === "Enter" ? completeVolume(cur, guessOf(n)) : cur;
    if (e.key === "Tab" && !e.shiftKey) {
      if (done !== cur) setVol(n, done);
    } else if (e.key === "Enter" && e.shiftKey) {
      e.preventDefault();
      if (done !== cur) setVol(n, done);
      if (n > 1) pendingFocus.current = n - 1;
    } else if (e.key === "Enter") {
      e.preventDefault();
      const next: PlanTexts = { ...plan, [n]: done };
      const h = highestWhole(done);
      const after = next[n + 1] ?? "";
      if (h !== null && (!after.trim() || isOpenRange(after))) next[n + 1] = `${h + 1}-`;
      else if (n >= shown) delete next[n + 1];
      if (n >= shown) {
        if (isFilled(done)) setCount(n + 1, next, n + 1);
        else emit({ ...plan, [n]: done });
      } else {
        pendingFocus.current = n + 1;
        emit(next);
      }
    } else if (e.key === "ArrowDown" && n < shown) {
      e.preventDefault();
      pendingFocus.current = n + 1;
      emit(plan);
    } else if (e.key === "ArrowUp" && n > 1) {
      e.preventDefault();
      pendingFocus.current = n - 1;
      emit(plan);
    } else if (e.key === "Backspace" && !cur && n > 1) {
      e.preventDefault();
      pendingFocus.current = n - 1;
      emit(plan);
    }
  };

  const onTextKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
    const el = e.currentTarget;
    if (el.selectionStart !== el.selectionEnd) return;
    const r = textModeEnter(el.value, el.selectionStart);
    if (!r) return;
    e.preventDefault();
    if (reference && !confirmed && r.next - 1 >= reference.volumes) {
      setQuestion({ n: r.next, plan: readPlanText(r.text), focus: r.next });
      return;
    }
    setText(r.text);
    const p = readPlanText(r.text);
    emit(p, String(Math.max(shownVolumes(values.volumes, p), r.next)));
    requestAnimationFrame(() => el.setSelectionRange(r.caret, r.caret));
  };

  const handlers = useRef({ setVol, onKey });
  handlers.current = { setVol, onKey };
  const cells = useMemo<CellHooks>(
    () => ({
      ref: (n, el) => {
        if (el) inputs.current.set(n, el);
        else inputs.current.delete(n);
      },
      change: (n, t) => handlers.current.setVol(n, t),
      key: (n, e) => handlers.current.onKey(n, e),
    }),
    [],
  );
  const filled = useMemo(
    () => Array.from({ length: laterShown }, (_, i) => i + 1).filter((n) => isFilled(later.volumePlan[n])).length,
    [later.volumePlan, laterShown],
  );
  const changed = useMemo(
    () =>
      baseline
        ? Array.from({ length: Math.max(laterShown, ...Object.keys(baseline).map(Number), 0) }, (_, i) => i + 1).filter(
            (n) => (isOpenRange(later.volumePlan[n] ?? "") ? "" : (later.volumePlan[n] ?? "").trim()) !== (baseline[n] ?? "").trim(),
          ).length
        : 0,
    [later.volumePlan, laterShown, baseline],
  );
  const keepN = Math.max(reference?.volumes ?? 0, shown);
  const rest = warn.rest.slice(0, 4);
  const hasError = !!planError || !!errors?.volumes;

  return (
    <section className={`vol-editor${hasError ? " has-error" : ""}`} aria-label="Chapters in each volume">
      <header className="vol-head">
        <h3>Chapters in each volume</h3>
        {required && <span className="contrib-badge">Required</span>}
        <div className="vol-mode" role="group" aria-label="Volume editor">
          {(["rows", "text"] as const).map((m) => (
            <button
              key={m}
              type="button"
              aria-pressed={mode === m}
              onClick={() => {
                setMode(m);
                writeRaw(MODE_KEY, m);
                if (m === "text") setText(planToText(plan));
              }}
            >
              {m === "rows" ? "Rows" : "Text"}
            </button>
          ))}
        </div>
      </header>
      <p className="contrib-dim">Which chapters each volume collects. Readers organize their library with it.</p>
      <div className="vol-count">
        <span>Volumes</span>
        <button
          type="button"
          aria-label="One volume fewer"
          disabled={!shown || isFilled(plan[shown])}
          title={shown && isFilled(plan[shown]) ? `Clear volume ${shown} first` : undefined}
          onClick={() => {
            const p = { ...plan };
            delete p[shown];
            emit(p, String(shown - 1));
          }}
        >
          −
        </button>
        <input
          aria-label="Volumes"
          placeholder="0"
          inputMode="numeric"
          value={values.volumes}
          onChange={(e) => {
            const t = e.target.value.replace(/\D/g, "").slice(0, 3);
            setQuestion(null);
            if (Number(t) > shown) setCount(Number(t), plan, shown + 1);
            else emit(plan, t);
          }}
        />
        <button type="button" aria-label="One more volume" onClick={() => setCount(shown + 1, plan, shown + 1)}>
          +
        </button>
        <progress max={laterShown || 1} value={filled} className={laterShown && filled === laterShown ? "full" : ""} />
        <span className="contrib-dim">
          {laterShown ? `${filled}/${laterShown} filled` : "No volumes yet"}
          {changed ? ` · ${changed} changed` : reference ? ` · ${reference.site}: ${reference.volumes}` : ""}
        </span>
      </div>
      {question && reference && (
        <div className="vol-question" role="alert">
          <p>
            <b>
              {reference.site} lists {reference.volumes} {reference.volumes === 1 ? "volume" : "volumes"} for this series.
            </b>{" "}
            Are you sure it has {question.n}? Add more only if they're out (or announced), and say where in the note.
          </p>
          <button
            type="button"
            onClick={() => {
              setConfirmed(true);
              setQuestion(null);
              pendingFocus.current = question.focus;
              emit(question.plan, String(question.n));
            }}
          >
            Yes, {question.n} volumes
          </button>
          <button type="button" onClick={() => setQuestion(null)}>
            Keep {keepN}
          </button>
        </div>
      )}
      {paste !== null ? (
        <div className="vol-paste">
          <textarea
            aria-label="Volumes as a list"
            maxLength={20000}
            value={paste}
            placeholder={"One volume per line, in order:\n1-8\n9-17\n18-26\n\nor with numbers: Vol. 4: 27-35"}
            onChange={(e) => setPaste(e.target.value)}
          />
          <button
            type="button"
            disabled={!paste.trim()}
            onClick={() => {
              const p = readPastedList(paste, plan);
              setPaste(null);
              const top = Math.max(shown, ...Object.keys(p).map(Number));
              setCount(top, p, 1);
            }}
          >
            Fill volumes
          </button>
          <button type="button" onClick={() => setPaste(null)}>
            Cancel
          </button>
        </div>
      ) : !shown ? (
        <p className="contrib-dim">Set how many volumes it has, or paste the whole list.</p>
      ) : mode === "text" ? (
        <textarea
          className="vol-text"
          aria-label="Volumes as text"
          spellCheck={false}
          rows={Math.min(16, Math.max(6, text.split("\n").length + 1))}
          placeholder={"Volume 1: 1-8\nVolume 2: 9-16"}
          value={text}
          onKeyDown={onTextKey}
          onChange={(e) => {
            setText(e.target.value);
            const p = readPlanText(e.target.value);
            fromText.current = p;
            emit(p, String(Math.max(Number(values.volumes) || 0, shownVolumes("", p))));
          }}
        />
      ) : (
        <div
          ref={grid}
          className="vol-grid"
          style={
            geo
              ? { gridTemplateColumns: `repeat(${geo.cols}, minmax(0, 1fr))`, gridTemplateRows: `repeat(${Math.ceil(shown / geo.cols)}, ${geo.cellH}px)` }
              : undefined
          }
          onFocus={(e) => {
            const n = Number((e.target as HTMLElement).dataset.volume);
            if (n) setFocused(n);
          }}
          onBlur={(e) => {
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(null);
          }}
        >
          {(geo
            ? cellsIn(shown, geo, [focused && focused - 1, focused, focused && focused + 1, pendingFocus.current, wanted?.n])
            : Array.from({ length: shown }, (_, i) => i + 1)
          ).map((n) => {
            const t = plan[n] ?? "";
            const g = t ? undefined : guessOf(n);
            const was = baseline ? (baseline[n] ?? null) : undefined;
            const isChanged = !!baseline && (isOpenRange(t) ? "" : t.trim()) !== (was ?? "").trim();
            const beyond = reference && n > reference.volumes ? reference.site : "";
            return (
              <VolumeCell
                key={n}
                n={n}
                text={t}
                placeholder={t ? "" : g?.guess || `${g?.start ?? 1}-…`}
                title={isChanged ? (was === null ? "New volume" : `Was ${was}`) : beyond ? `${beyond} doesn't list this volume` : undefined}
                changed={isChanged}
                beyond={!!beyond}
                row={geo ? Math.floor((n - 1) / geo.cols) + 1 : 0}
                col={geo ? ((n - 1) % geo.cols) + 1 : 0}
                cells={cells}
              />
            );
          })}
        </div>
      )}
      <footer className="vol-foot">
        {paste === null && shown > 0 && (
          <span className="contrib-dim">
            {mode === "rows"
              ? "Type a range, Enter starts the next volume · a single number completes the range · ↑ ↓ move"
              : "One volume per line, as in Manga Trelo · Enter after a range starts the next volume"}
          </span>
        )}
        {baseline && changed > 0 && (
          <button type="button" onClick={() => emit({ ...baseline })}>
            Undo volume changes
          </button>
        )}
        {paste === null && (
          <button type="button" onClick={() => setPaste("")}>
            Paste a list
          </button>
        )}
        <button type="button" onClick={() => setCount(shown + 1, plan, shown + 1)}>
          Add volume
        </button>
      </footer>
      <ul className="vol-notes">
        {errors?.volumes && <li className="err">{errors.volumes}</li>}
        {planError && <li className="err">{planError}</li>}
        {warn.reference && <li className="warn">{warn.reference}</li>}
        {warn.count && <li className="warn">{warn.count}</li>}
        {rest.map((w) => (
          <li key={w} className="warn">
            {w}
          </li>
        ))}
        {warn.rest.length > 4 && <li className="warn">…and {warn.rest.length - 4} more.</li>}
      </ul>
    </section>
  );
}

interface CellHooks {
  ref(n: number, el: HTMLInputElement | null): void;
  change(n: number, text: string): void;
  key(n: number, e: KeyboardEvent<HTMLInputElement>): void;
}

interface CellProps {
  n: number;
  text: string;
  placeholder: string;
  title?: string;
  changed: boolean;
  beyond: boolean;
  // Grid lines once the grid is windowed, else 0 (placed in order).
  row: number;
  col: number;
  cells: CellHooks;
}

// One volume; drawn again only when its own props change.
const VolumeCell = memo(function VolumeCell({ n, text, placeholder, title, changed, beyond, row, col, cells }: CellProps) {
  const list = isFilled(text) ? parseChapterList(text) : null;
  return (
    <label
      className={`vol-cell${isFilled(text) && !list ? " invalid" : ""}${changed ? " changed" : ""}`}
      title={title}
      style={row ? { gridRow: row, gridColumn: col } : undefined}
    >
      <span className={beyond ? "warn" : ""}>Vol {n}</span>
      <input
        ref={(el) => cells.ref(n, el)}
        aria-label={`Volume ${n} chapters`}
        data-volume={n}
        value={text}
        placeholder={placeholder}
        onChange={(e) => cells.change(n, e.target.value)}
        onKeyDown={(e) => cells.key(n, e)}
      />
      {list && <span className="contrib-dim">{list.length} ch</span>}
    </label>
  );
});

function cleanPlan(plan: PlanTexts): PlanTexts {
  const out: PlanTexts = {};
  for (const [k, v] of Object.entries(plan)) if (v.trim()) out[k] = v.trim();
  return out;
}
