// Every installed source checked against one catalog series: its match,
// how it compares with the plan, and the choice of the source to pin.
import { useEffect, useState } from "react";
import type { SearchManga, SourceInfo } from "../model/suwayomi";
import { suwayomi } from "./calls";
import "./sources.css";
import { ChangesSummary } from "./ChangesSummary";
import { CompareDialog, type CheckedSource } from "./CompareDialog";
import { forgetMatches, onePerName, pinnedSource, pinSource, searchSeriesOnSource, shownName, titleSimilarity, type SourceHit } from "./matching";
import { openSourcePage, sourceIcon } from "./open";
import { compareWithPlan, offerSummary, seriesKey, sourceEntries, sourceStatus, type CatalogSeries } from "./plans";
import { unreachableAt } from "./panel";
import { storedUrl } from "./settings";
import { checkOf, currentPlan, usePlanChanges, useSourceProbes } from "./useSourceChecks";

const labelOf = (s: SourceInfo): string => onePerName([s])[0]?.linkLabel || s.display_name || s.name;

function pin(id: string, src: SourceInfo, hit: SourceHit): void {
  pinSource(id, { sourceId: String(src.id), sourceName: labelOf(src), mangaId: hit.mangaId, matchTitle: hit.matchTitle, url: hit.url });
}

function Icon({ src }: { src: SourceInfo }) {
  const [data, setData] = useState("");
  useEffect(() => {
    let live = true;
    void sourceIcon(src.icon_url).then((d) => live && setData(d));
    return () => {
      live = false;
    };
  }, [src.icon_url]);
  return data ? <img className="source-icon" src={data} alt="" /> : <span className="source-icon" />;
}

// The search under a row: the best title rows, or a plain search by name.
function OtherMatches({ series, src, current }: { series: CatalogSeries; src: SourceInfo; current: SourceHit | null }) {
  const id = seriesKey(series);
  const [name, setName] = useState("");
  const [rows, setRows] = useState<SearchManga[] | null>(null);
  const [summaries, setSummaries] = useState<Record<number, string>>({});
  const run = async (typed: string) => {
    setRows(null);
    const found = typed.trim()
      ? (await suwayomi.search(String(src.id), typed.trim()).catch(() => [])).slice(0, 12)
      : [...(await searchSeriesOnSource(String(src.id), series))].sort((a, b) => titleSimilarity(series.title, b.title) - titleSimilarity(series.title, a.title)).slice(0, 8);
    setRows(found);
    const plan = currentPlan(series);
    for (const r of found) void sourceEntries(r.id).then((e) => setSummaries((m) => ({ ...m, [r.id]: offerSummary(compareWithPlan(e, plan)) })));
  };
  useEffect(() => {
    void run("");
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the first listing only
  }, []);
  return (
    <div className="other-matches">
      <p className="dim">
        {current ? `Wrong series? Pick the right entry on ${shownName(src)}, or search it by another name.` : `Search ${shownName(src)} by another name: the Japanese or romaji title, or a shorter one.`}
      </p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void run(name);
        }}
      >
        <input aria-label="Series name" placeholder="Series name" value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" className="btn small">
          Search
        </button>
      </form>
      {rows === null ? (
        <p className="dim">Searching…</p>
      ) : (
        <ul>
          {rows.map((r) => (
            <li key={r.id}>
              <span>{r.title}</span>{" "}
              <span className="dim">
                {summaries[r.id] ?? ""}
                {current?.mangaId === r.id ? " · current match" : ""}
              </span>{" "}
              <button type="button" className="btn small" onClick={() => pin(id, src, { mangaId: r.id, matchTitle: r.title, url: r.url })}>
                Use this one
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function SourcesPanel({ series, onPlugins }: { series: CatalogSeries; onPlugins?: () => void }) {
  const id = seriesKey(series);
  const [sources, setSources] = useState<SourceInfo[] | null>(null);
  const [round, setRound] = useState(0);
  const [down, setDown] = useState(false);
  const [details, setDetails] = useState<SourceInfo | null>(null);
  const [searching, setSearching] = useState<string | null>(null);
  usePlanChanges();

  useEffect(() => {
    let live = true;
    setDown(false);
    suwayomi.listSources().then(
      (list) => live && setSources(Array.isArray(list) ? list : []),
      () => {
        if (!live) return;
        setSources([]);
        setDown(true);
      },
    );
    return () => {
      live = false;
    };
  }, [round]);
  const probes = useSourceProbes({ ...series, id }, sources, round);
  const plan = currentPlan(series);
  const planHasChapters = plan.some((v) => v.chapters.length);
  const checked: CheckedSource[] = (sources ?? []).map((src) => ({ src, probe: probes.get(String(src.id)) }));
  const pinned = pinnedSource(id);
  const pinnedSrc = pinned ? (sources ?? []).find((s) => String(s.id) === String(pinned.sourceId)) : undefined;

  const plugins = (
    <button type="button" className="link" onClick={() => onPlugins?.()}>
      Plugins
    </button>
  );
  if (sources === null) return <div className="sources-panel dim">Checking…</div>;
  if (down) {
    return (
      <div className="sources-panel">
        <p>
          {unreachableAt(storedUrl())} Start it, or change its address in {plugins}.{" "}
          <button type="button" className="link" onClick={() => setRound((r) => r + 1)}>
            Try again
          </button>
        </p>
      </div>
    );
  }
  if (!sources.length) {
    return (
      <div className="sources-panel">
        <p>No sources installed in Suwayomi yet. Add one in {plugins} to compare them here.</p>
      </div>
    );
  }
  return (
    <div className="sources-panel">
      <div className="sources-head">
        <span>
          {sources.length} {sources.length === 1 ? "source" : "sources"}
          {pinned && ` · pinned to ${pinned.sourceName || (pinnedSrc ? labelOf(pinnedSrc) : "another source")}`}
        </span>
        {pinned && (
          <button type="button" className="link" onClick={() => pinSource(id, null)}>
            Unpin
          </button>
        )}
        <button
          type="button"
          className="link"
          onClick={() => {
            forgetMatches();
            setRound((r) => r + 1);
          }}
        >
          Refresh
        </button>
      </div>
      <ul className="sources-rows">
        {checked.map(({ src, probe }) => {
          const check = checkOf(probe, plan);
          const found = probe?.state === "found" ? probe : null;
          const isPinned = !!pinned && String(pinned.sourceId) === String(src.id);
          const hasDiff = check.state === "found" && (check.cmp.extra.length > 0 || check.cmp.missing.length > 0);
          return (
            <li key={String(src.id)} className="sources-row">
              <Icon src={src} />
              <span className="sources-name">{shownName(src)}</span>
              {isPinned && <span className="pill">Pinned</span>}
              {found?.entries.byVolume && <span className="pill">Whole volumes</span>}
              <span className="sources-status">{sourceStatus(check, plan)}</span>
              {check.state === "found" && (
                <span className="dim">
                  {offerSummary(check.cmp)} · “{found!.hit.matchTitle}”
                </span>
              )}
              <span className="sources-actions">
                {found && (
                  <button type="button" className="link" onClick={() => void openSourcePage(id, src, found.hit)}>
                    View ↗
                  </button>
                )}
                {found && planHasChapters && hasDiff && (
                  <button type="button" className="link" onClick={() => setDetails(src)}>
                    Details
                  </button>
                )}
                {probe && probe.state !== "checking" && (
                  <button type="button" className="link" onClick={() => setSearching(searching === String(src.id) ? null : String(src.id))}>
                    {found ? "Other matches" : "Search by name"}
                  </button>
                )}
                {found && !isPinned && (
                  <button type="button" className="btn small" onClick={() => pin(id, src, found.hit)}>
                    Use this source
                  </button>
                )}
              </span>
              {searching === String(src.id) && <OtherMatches series={series} src={src} current={found?.hit ?? null} />}
            </li>
          );
        })}
      </ul>
      <button type="button" className="link" onClick={() => onPlugins?.()}>
        Add more sources
      </button>
      <ChangesSummary series={series} sources={sources} />
      {details && (
        <CompareDialog
          series={series}
          source={{ src: details, probe: probes.get(String(details.id)) }}
          others={checked}
          onClose={() => setDetails(null)}
          onUse={() => {
            const p = probes.get(String(details.id));
            if (p?.state === "found") pin(id, details, p.hit);
          }}
        />
      )}
    </div>
  );
}
