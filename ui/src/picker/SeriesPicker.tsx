// A list for choosing one library series, its sort-direction toggle and the
// empty-state panel of the screens that use it.
import { useMemo, useState, type ReactNode } from "react";
import "./picker.css";

export interface PickerSeries {
  path?: string | null;
  title: string;
  chapters?: number | null;
  vols?: number | null;
  volume_archives?: boolean;
  volumes_estimated?: boolean;
  [field: string]: unknown;
}

export function seriesMeta(s: PickerSeries): string {
  const parts: string[] = [];
  if (!s.volumes_estimated && s.vols != null) parts.push(`${s.vols} vols`);
  if (!s.volume_archives) parts.push(`${s.chapters ?? 0} ch`);
  return parts.length ? parts.join(" · ") : `${s.chapters ?? 0} ch`;
}

export type PickerSort = "title" | "chapters";

export function pickerRows<T extends PickerSeries>(list: T[], query: string, sort: PickerSort, desc: boolean): T[] {
  const q = query.trim().toLowerCase();
  const rows = list.filter((s) => !!s.path && (!q || s.title.toLowerCase().includes(q)));
  const cmp = sort === "title" ? (a: T, b: T) => a.title.localeCompare(b.title) : (a: T, b: T) => (a.chapters ?? 0) - (b.chapters ?? 0);
  // Stable sort; descending reverses the comparison, not the list, so equal items keep their order.
  return rows.map((s, i) => [s, i] as const).sort((x, y) => (desc ? -1 : 1) * cmp(x[0], y[0]) || x[1] - y[1]).map(([s]) => s);
}

export function SortDirectionToggle({ descending, onToggle }: { descending: boolean; onToggle(): void }) {
  return (
    <button
      type="button"
      className="icon-btn picker-dir"
      title={descending ? "Descending" : "Ascending"}
      aria-label={descending ? "Sort descending" : "Sort ascending"}
      onClick={onToggle}
    >
      {descending ? "↓" : "↑"}
    </button>
  );
}

export function SeriesPickerList<T extends PickerSeries>({
  series,
  cover,
  selected,
  onChoose,
  busy = false,
  label = "Series",
}: {
  series: T[];
  cover(s: T): string | null | undefined;
  selected: string | null;
  onChoose(s: T): void;
  busy?: boolean;
  label?: string;
}) {
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<PickerSort>("title");
  const [desc, setDesc] = useState(false);
  const withPath = series.filter((s) => !!s.path);
  const rows = useMemo(() => pickerRows(series, query, sort, desc), [series, query, sort, desc]);
  return (
    <div className="picker" aria-label={label} role="region">
      <h3>Series</h3>
      {withPath.length === 0 ? (
        <p className="picker-empty">No series in your library yet.</p>
      ) : (
        <>
          <div className="picker-tools">
            <input type="search" placeholder="Search library…" aria-label="Search library" value={query} onChange={(e) => setQuery(e.target.value)} data-view-search />
            <select className="field" aria-label="Sort series by" value={sort} onChange={(e) => setSort(e.target.value as PickerSort)}>
              <option value="title">Title A–Z</option>
              <option value="chapters">Chapters</option>
            </select>
            <SortDirectionToggle descending={desc} onToggle={() => setDesc((d) => !d)} />
          </div>
          {rows.length === 0 ? (
            <p className="picker-empty">No matches.</p>
          ) : (
            <ul className="picker-list">
              {rows.map((s) => {
                const src = cover(s);
                const on = s.path === selected;
                return (
                  <li key={s.path!}>
                    <button type="button" className="picker-row" aria-pressed={on} disabled={busy && !on} onClick={() => onChoose(s)}>
                      {src ? <img src={src} alt="" loading="lazy" /> : <span className="picker-cover" />}
                      <span className="picker-text">
                        <strong>{s.title}</strong>
                        <span>{seriesMeta(s)}</span>
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}
    </div>
  );
}

export function PickerEmptyState({ icon, tone = "var(--accent)", title, body, steps }: { icon: ReactNode; tone?: string; title: ReactNode; body?: ReactNode; steps?: ReactNode[] }) {
  return (
    <div className="picker-state">
      <span className="picker-state-icon" style={{ color: tone, background: `color-mix(in srgb, ${tone} 14%, transparent)` }}>
        {icon}
      </span>
      <h3>{title}</h3>
      {body && <p>{body}</p>}
      {steps && steps.length > 0 && (
        <ol>
          {steps.map((s, i) => (
            <li key={i}>{s}</li>
          ))}
        </ol>
      )}
    </div>
  );
}
