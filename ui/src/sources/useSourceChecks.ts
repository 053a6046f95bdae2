// Checking every listed source for one series at once: its match and what
// it offers, compared with the plan as it stands now.
import { useEffect, useRef, useState } from "react";
import type { SourceInfo } from "../model/suwayomi";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { matchOnSource, sourceFailed, type MatchSeries, type SourceHit } from "./matching";
import { compareWithPlan, numberedDifferently, sourceEntries, withPlanChanges, type CatalogSeries, type PlanVol, type SourceCheck, type SourceEntries } from "./plans";

export type Probe = { state: "checking" | "notFound" | "unreachable" } | { state: "found"; hit: SourceHit; entries: SourceEntries };

export async function probeSource(src: SourceInfo, series: MatchSeries): Promise<Probe> {
  const hit = await matchOnSource(src, series, false);
  if (!hit) return { state: sourceFailed(String(src.id)) ? "unreachable" : "notFound" };
  return { state: "found", hit, entries: await sourceEntries(hit.mangaId) };
}

export function checkOf(probe: Probe | undefined, plan: readonly PlanVol[]): SourceCheck {
  if (!probe || probe.state === "checking") return { state: "checking" };
  if (probe.state !== "found") return { state: probe.state };
  const cmp = compareWithPlan(probe.entries, plan);
  return { state: "found", entries: probe.entries, cmp, renumbered: plan.some((v) => v.chapters.length) ? numberedDifferently(cmp) : null };
}

// Re-renders whenever plan changes, volume sources or pins change.
export function usePlanChanges(): number {
  const [n, setN] = useState(0);
  useEffect(() => {
    const bump = () => setN((k) => k + 1);
    const offs = [onWindowEvent(WindowEvents.planOverride, bump), onWindowEvent(WindowEvents.sourcePin, bump)];
    return () => offs.forEach((off) => off());
  }, []);
  return n;
}

export function currentPlan(series: CatalogSeries): PlanVol[] {
  return withPlanChanges(series).volumePlan ?? [];
}

// The probes of the given sources, restarted when `round` changes.
export function useSourceProbes(series: MatchSeries, sources: readonly SourceInfo[] | null, round = 0): Map<string, Probe> {
  const [probes, setProbes] = useState<Map<string, Probe>>(new Map());
  const latest = useRef(series);
  latest.current = series;
  useEffect(() => {
    const series = latest.current;
    if (!sources) return;
    let live = true;
    setProbes(new Map(sources.map((s) => [String(s.id), { state: "checking" } as Probe])));
    for (const s of sources) {
      void probeSource(s, series)
        .catch((): Probe => ({ state: "unreachable" }))
        .then((p) => {
          if (live) setProbes((m) => new Map(m).set(String(s.id), p));
        });
    }
    return () => {
      live = false;
    };
  }, [series.id, series.title, sources, round]);
  return probes;
}
