// The source choice inside the whole-series confirmation: automatic order
// or one pinned source, each line telling how it compares with the plan.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import type { ExtraControls } from "../model/notices";
import type { SourceInfo } from "../model/suwayomi";
import { suwayomi } from "./calls";
import "./sources.css";
import { orderSources, preferredSources } from "./links";
import { onePerName, pinnedSource, pinSource, type NamedSource } from "./matching";
import { PlanEditor } from "./PlanEditor";
import { pickerLine, seriesKey, type CatalogSeries } from "./plans";
import { ChangesSummary } from "./ChangesSummary";
import { CompareDialog } from "./CompareDialog";
import { checkOf, currentPlan, usePlanChanges, useSourceProbes } from "./useSourceChecks";

// What the confirmation answers when the user chose to search by hand.
export const MANUAL_CHOICE = "manual";

export interface PickerLinks {
  onPlugins?: () => void;
  onSettings?: () => void;
}

const Plugins = ({ onPlugins }: PickerLinks) => (
  <button type="button" className="link" onClick={() => onPlugins?.()}>
    Plugins
  </button>
);

export function SourcePicker({ ctl, series, ...links }: { ctl: ExtraControls; series: CatalogSeries } & PickerLinks) {
  const [sources, setSources] = useState<NamedSource[] | null | "failed">(null);
  const [editing, setEditing] = useState(false);
  const [details, setDetails] = useState<NamedSource | null>(null);
  usePlanChanges();
  const id = seriesKey(series);

  useEffect(() => {
    let live = true;
    suwayomi.listSources().then(
      (list) => live && setSources(onePerName(orderSources(Array.isArray(list) ? list : [], preferredSources.get()))),
      () => live && setSources("failed"),
    );
    return () => {
      live = false;
    };
  }, []);

  const listed = useMemo(() => (Array.isArray(sources) ? (sources as SourceInfo[]) : null), [sources]);
  const probes = useSourceProbes({ ...series, id }, listed);
  const plan = currentPlan(series);
  const checks = (listed ?? []).map((s) => ({ src: s as NamedSource, probe: probes.get(String(s.id)) }));
  const checking = sources === null || checks.some((c) => !c.probe || c.probe.state === "checking");
  const matched = checks.filter((c) => c.probe?.state === "found");
  const blocked = sources !== "failed" && (checking || !matched.length);

  const block = ctl.block;
  useEffect(() => block(blocked), [block, blocked]);

  if (sources === "failed") return null;
  const pin = pinnedSource(id);
  const pinnedId = pin && matched.some((c) => String(c.src.id) === String(pin.sourceId)) ? String(pin.sourceId) : null;

  let body: ReactNode;
  if (Array.isArray(sources) && !sources.length) {
    body = (
      <p className="picker-empty">
        No sources are installed in Suwayomi yet. Add one in <Plugins {...links} />, then try again.
      </p>
    );
  } else if (!checking && !matched.length) {
    const failed = checks.some((c) => c.probe?.state === "unreachable");
    body = (
      <div className="picker-empty">
        <strong>{failed ? "Couldn't find it on your sources" : `Not found on ${checks.length === 1 ? "your source" : "any of your sources"}`}</strong>
        <p>
          {failed ? "A source didn't answer, so this can't download right now. " : "A search for its titles came back empty, so there's nothing to download yet. "}
          The source may list it under another name: search it by hand, or add another source in <Plugins {...links} />.
        </p>
        <button type="button" className="btn" onClick={() => ctl.confirm(MANUAL_CHOICE)}>
          Search by hand
        </button>
      </div>
    );
  } else {
    body = (
      <div role="radiogroup" aria-label="Source" className="picker-list">
        <label className="picker-line">
          <input type="radio" className="check" name="picker-source" checked={!pinnedId} onChange={() => pinSource(id, null)} />
          <span>Automatic</span>
          <span className="dim">your preferred order</span>
          <button type="button" className="link" onClick={() => links.onSettings?.()}>
            Edit
          </button>
        </label>
        {checks.map(({ src, probe }) => {
          const found = probe?.state === "found" ? probe : null;
          return (
            <label key={String(src.id)} className="picker-line">
              <input
                type="radio"
                className="check"
                name="picker-source"
                disabled={!found}
                checked={pinnedId === String(src.id)}
                onChange={() =>
                  found &&
                  pinSource(id, {
                    sourceId: String(src.id),
                    sourceName: src.linkLabel || src.display_name || src.name,
                    mangaId: found.hit.mangaId,
                    matchTitle: found.hit.matchTitle,
                    url: found.hit.url,
                  })
                }
              />
              <span>{src.linkLabel}</span>
              <span className="dim">{pickerLine(checkOf(probe, plan), plan)}</span>
              {found && (
                <button type="button" className="link" onClick={() => setDetails(src)}>
                  Details
                </button>
              )}
            </label>
          );
        })}
      </div>
    );
  }

  return (
    <div className="source-picker">
      {body}
      <button type="button" className={`btn small${series.unverified ? " accent" : ""}`} onClick={() => setEditing(true)}>
        Edit volume plan
      </button>
      <ChangesSummary series={series} sources={listed ?? []} />
      {editing && <PlanEditor series={series} onClose={() => setEditing(false)} />}
      {details && (
        <CompareDialog series={series} source={{ src: details, probe: probes.get(String(details.id)) }} others={checks} onClose={() => setDetails(null)} />
      )}
    </div>
  );
}

// The confirmation's `extra` for a whole-series download.
export const sourcePickerExtra =
  (series: CatalogSeries, links: PickerLinks = {}) =>
  (ctl: ExtraControls): ReactNode => <SourcePicker ctl={ctl} series={series} {...links} />;
