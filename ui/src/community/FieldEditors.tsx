// Editors for a chosen list of contribution fields, with changed marks
// against a baseline; the review queue uses them too.
import { useState, type ReactNode } from "react";
import { isFilled, planWarnings, validatePlan } from "./chapters";
import { FIELDS, SERIES_STATUSES } from "./contrib";
import { addGenre, genreOnEnter, genreSuggestions, type FieldErrors, type TextKey, type Values } from "./form";
import { sanitizeText } from "./text";

interface Props {
  keys: (TextKey | "volumePlan")[];
  values: Values;
  onChange(v: Values): void;
  baseline?: Values | null;
  errors?: FieldErrors;
  known: string[];
  placeholders?: Partial<Record<TextKey, string>>;
  afterTitle?: ReactNode;
}

const label = (k: string) => FIELDS.find((f) => f.key === k)?.label ?? k;
const WIDE = new Set(["title", "altTitles", "description", "coverImage", "genres"]);

export function FieldEditors({ keys, values, onChange, baseline, errors, known, placeholders, afterTitle }: Props) {
  const set = (k: TextKey, t: string) => onChange({ ...values, [k]: t });
  return (
    <div className="field-editors">
      {keys.map((k) => {
        if (k === "volumePlan") return <CompactPlan key={k} values={values} onChange={onChange} baseline={baseline?.volumePlan ?? null} />;
        const base = baseline?.[k];
        const changed = baseline && values[k] !== base;
        const error = errors?.[k as keyof FieldErrors];
        return (
          <div key={k} className={`field-editor${WIDE.has(k) ? " wide" : ""}${changed ? " changed" : ""}`}>
            <label>
              <span>
                {label(k)}
                {k === "altTitles" ? " (one per line)" : ""}
                {changed && <span className="contrib-accent"> Changed</span>}
              </span>
              <Editor k={k} value={values[k]} set={(t) => set(k, t)} known={known} placeholder={placeholders?.[k]} />
            </label>
            {changed && (
              <div className="contrib-dim">
                <button type="button" aria-label={`Undo ${label(k).toLowerCase()}`} onClick={() => set(k, base ?? "")}>
                  Undo
                </button>{" "}
                Was: {base ? base.replace(/\n/g, " · ").slice(0, 200) : "empty"}
              </div>
            )}
            {error && <div className="contrib-err">{error}</div>}
            {k === "title" && afterTitle}
          </div>
        );
      })}
    </div>
  );
}

function Editor({ k, value, set, known, placeholder }: { k: TextKey; value: string; set(t: string): void; known: string[]; placeholder?: string }) {
  if (k === "status")
    return (
      <select value={value} onChange={(e) => set(e.target.value)}>
        <option value="">—</option>
        {SERIES_STATUSES.map((s) => (
          <option key={s}>{s}</option>
        ))}
      </select>
    );
  if (k === "genres") return <Genres value={value} set={set} known={known} />;
  if (k === "description" || k === "altTitles")
    return (
      <textarea
        rows={k === "description" ? 4 : 2}
        value={value}
        placeholder={placeholder}
        onChange={(e) => set(sanitizeText(e.target.value, true, k === "description" ? 3000 : 2000))}
      />
    );
  if (k === "volumes" || k === "chapters")
    return <input data-field={k} inputMode="numeric" value={value} onChange={(e) => set(e.target.value.replace(/\D/g, "").slice(0, 5))} />;
  return (
    <span className="field-line">
      <input data-field={k} value={value} placeholder={placeholder} onChange={(e) => set(sanitizeText(e.target.value, false, 500))} />
      {k === "coverImage" && <span className="cover-preview">{value.startsWith("https://") && <img src={value} alt="" />}</span>}
    </span>
  );
}

function Genres({ value, set, known }: { value: string; set(t: string): void; known: string[] }) {
  const [input, setInput] = useState("");
  const tokens = value
    .split(",")
    .map((t) => t.trim())
    .filter(Boolean);
  const put = (list: string[]) => set(list.join(", "));
  const add = (t: string) => put(addGenre(tokens, t, known));
  const knownSet = new Set(known.map((g) => g.toLowerCase()));
  const unknown = tokens.filter((t) => !knownSet.has(t.toLowerCase()));
  const offers = genreSuggestions(input, known, tokens);
  return (
    <div className="genre-box">
      <div className="genre-tokens">
        {tokens.map((t) => (
          <span key={t} className={`genre-token${knownSet.has(t.toLowerCase()) ? "" : " unknown"}`} title={knownSet.has(t.toLowerCase()) ? undefined : "Not a genre in the catalog yet"}>
            {t}
            <button type="button" aria-label={`Remove ${t}`} onClick={() => put(tokens.filter((x) => x !== t))}>
              ×
            </button>
          </span>
        ))}
        <input
          aria-label="Genres"
          value={input}
          placeholder={tokens.length ? "Add a genre…" : "Type to find a genre"}
          onChange={(e) => {
            const t = sanitizeText(e.target.value);
            if (t.includes(",")) {
              const parts = t.split(",");
              let list = tokens;
              for (const p of parts.slice(0, -1)) list = addGenre(list, p, known);
              put(list);
              setInput(parts[parts.length - 1]);
            } else setInput(t);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              if (input.trim()) add(genreOnEnter(input, known, tokens));
              setInput("");
            } else if (e.key === "Backspace" && !input && tokens.length) put(tokens.slice(0, -1));
          }}
          onBlur={() => {
            if (input.trim()) add(input);
            setInput("");
          }}
        />
      </div>
      {offers.length > 0 && (
        <div className="genre-offers" aria-label="Genre suggestions">
          {offers.map((g) => (
            <button
              type="button"
              key={g}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                add(g);
                setInput("");
              }}
            >
              + {g}
            </button>
          ))}
        </div>
      )}
      {unknown.length > 0 && (
        <div className="contrib-warn">
          {unknown.join(", ")} {unknown.length === 1 ? "isn't a genre in the catalog yet" : "aren't genres in the catalog yet"}. Check the spelling.
        </div>
      )}
    </div>
  );
}

// The review queue's plan field: a folded grid of volumes.
function CompactPlan({ values, onChange, baseline }: { values: Values; onChange(v: Values): void; baseline: Values["volumePlan"] | null }) {
  const plan = values.volumePlan;
  const count = Math.max(Number(values.volumes) || 0, ...Object.keys(plan).map(Number), 0);
  const error = validatePlan(plan);
  const [open, setOpen] = useState(!!error);
  const filled = Array.from({ length: count }, (_, i) => i + 1).filter((n) => isFilled(plan[n])).length;
  const changed = baseline ? Array.from({ length: count }, (_, i) => i + 1).filter((n) => (plan[n] ?? "").trim() !== (baseline[n] ?? "").trim()).length : 0;
  const warn = error ? null : planWarnings({ plan, volumes: values.volumes, chapters: values.chapters }).count;
  return (
    <details className="field-editor wide compact-plan" open={open || !!error} onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
      <summary>
        Chapters in each volume (optional){" "}
        <span className="contrib-dim">
          {baseline ? `${changed} changed · ` : ""}
          {count ? `${filled} of ${count} filled` : "No volumes yet"}
        </span>
      </summary>
      <p className="contrib-dim">Write each volume's chapters as ranges, like 1-8, 8.5. Leave a volume empty if you don't know it.</p>
      <div className="vol-grid">
        {Array.from({ length: count }, (_, i) => i + 1).map((n) => (
          <label key={n} className="vol-cell">
            <span>Vol {n}</span>
            <input
              aria-label={`Volume ${n} chapters`}
              placeholder="—"
              value={plan[n] ?? ""}
              onChange={(e) => onChange({ ...values, volumePlan: { ...plan, [n]: e.target.value.replace(/[^0-9.,;\s–-]/g, "").slice(0, 200) } })}
            />
          </label>
        ))}
      </div>
      <button type="button" onClick={() => onChange({ ...values, volumePlan: { ...plan, [count + 1]: "" } })}>
        Add volume
      </button>
      {baseline && changed > 0 && (
        <button type="button" onClick={() => onChange({ ...values, volumePlan: { ...baseline } })}>
          Undo volume changes
        </button>
      )}
      {error ? <div className="contrib-err">{error}</div> : warn ? <div className="contrib-warn">{warn}</div> : null}
    </details>
  );
}
