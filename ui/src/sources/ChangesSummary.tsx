// The user's own changes to one series: chapters moved or left out of the
// plan and volumes taken from another source, each with its undo.
import type { SourceInfo } from "../model/suwayomi";
import { chapterList, fmtNum, planOverrideOf, resetPlan, seriesKey, setVolumeSource, undoChapter, volLabel, volLabels, volumeSourcesOf, type CatalogSeries } from "./plans";
import { usePlanChanges } from "./useSourceChecks";

export function ChangesSummary({ series, sources = [] }: { series: CatalogSeries; sources?: readonly SourceInfo[] }) {
  usePlanChanges();
  const id = seriesKey(series);
  const o = planOverrideOf(id);
  const picks = volumeSourcesOf(id);
  const bySource = new Map<string, { name: string; vols: number[] }>();
  for (const [n, v] of Object.entries(picks)) {
    const known = sources.find((s) => String(s.id) === String(v.sourceId));
    const name = v.sourceName || known?.display_name || known?.name || "another source";
    const g = bySource.get(String(v.sourceId)) ?? { name, vols: [] };
    g.vols.push(Number(n));
    bySource.set(String(v.sourceId), g);
  }
  if (!o && !bySource.size) return null;
  const adds = Object.entries(o?.add ?? {})
    .map(([c, n]) => [Number(c), n] as const)
    .sort((a, b) => a[0] - b[0]);
  const drop = o?.drop ?? [];
  const notes = [o ? "Plan changes sync with your settings." : "", bySource.size ? "Source choices stay on this device." : ""].filter(Boolean);
  const resetAll = () => {
    resetPlan(id);
    const vols = Object.keys(picks).map(Number);
    if (vols.length) setVolumeSource(id, vols, null);
  };
  return (
    <div className="plan-changes">
      <div className="plan-changes-head">
        <span>Your changes for {series.title || "this series"}</span>
        <button type="button" className="link" onClick={resetAll}>
          Reset all
        </button>
      </div>
      <ul>
        {adds.map(([c, n]) => (
          <li key={`add-${c}`}>
            ch. {fmtNum(c)} added to {volLabel(n)}{" "}
            <button type="button" className="link" onClick={() => undoChapter(id, c)}>
              Undo
            </button>
          </li>
        ))}
        {drop.length > 0 && (
          <li>
            Ignoring ch. {chapterList(drop)}{" "}
            <button type="button" className="link" onClick={() => drop.forEach((c) => undoChapter(id, c))}>
              Undo
            </button>
          </li>
        )}
        {[...bySource].map(([sid, g]) => {
          const vols = [...g.vols].sort((a, b) => a - b);
          return (
            <li key={`src-${sid}`}>
              {volLabels(vols)} from {g.name}{" "}
              <button type="button" className="link" onClick={() => setVolumeSource(id, vols, null)}>
                Undo
              </button>
            </li>
          );
        })}
      </ul>
      <p className="dim">{`${notes.join(" ")} They apply to the next downloads; volumes you already have keep their contents.`}</p>
    </div>
  );
}
