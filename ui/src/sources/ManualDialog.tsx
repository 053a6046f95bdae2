// "Download with Suwayomi": the user picks the right series on a source
// when no match was certain, and hands it to the queue.
import { plural as wordFor } from "../components/plural";
import { useEffect, useRef, useState } from "react";
import { useModalFocus } from "../components/modal";
import type { SearchManga, SourceInfo } from "../model/suwayomi";
import { createStore, useStore } from "../model/store";
import { errorText, isUnreachable, plugin } from "../platform";
import { ownServerUrl, unreachableAt } from "./panel";
import { listSources, ping, search } from "./api";
import { serverImageUrl, serverSeriesUrl, sourceSeriesUrl } from "./links";
import { storedUrl } from "./settings";
import { searchQueries, titleSimilarity } from "./matching";
import type { CatalogSeries, PlanVol } from "./records";
import { estimateText, requestDownload } from "./requests";
import "./downloads.css";

export const RELEASES_URL = "https://github.com/Suwayomi/Suwayomi-Server/releases/latest";
export const LEARN_URL = "https://suwayomi.org/";
const PING_EVERY_MS = 3500;

export interface ManualRequest {
  series: CatalogSeries;
  request: { plan: PlanVol[] | null; label?: string; raw?: boolean; force?: boolean };
  libraryRoot: string;
  format: string;
  nameTemplate: string | null;
  onInstall?: () => void;
}

const openRequest = createStore<ManualRequest | null>(null);
export function openManualDialog(req: ManualRequest): void {
  openRequest.set(req);
}

const openUrl = (url: string) => void plugin("opener", "open_url", { url }).catch(() => window.open(url, "_blank", "noopener"));

// Mounted once by the shell.
export function ManualDialogHost() {
  const req = useStore(openRequest);
  return req ? <ManualDialog req={req} onClose={() => openRequest.set(null)} /> : null;
}

export function headText(series: CatalogSeries, req: ManualRequest["request"]) {
  const plan = req.plan ?? series.volumePlan ?? [];
  const chapters = plan.reduce((a, v) => a + v.chapters.length, 0);
  const size = plan.reduce((a, v) => a + (Number(v.sizeBytes) || 0), 0);
  const counts = `${plan.length} ${wordFor(plan.length, "vol")} · ${chapters} ${wordFor(chapters, "chapter")}${size > 0 ? ` · ≈ ${estimateText(size)}` : " in the plan"}`;
  const label = req.label ? `Downloading: ${req.label}${req.raw ? " (loose chapters, not packed)" : ""}` : "";
  return { counts, label };
}

type Conn = { state: "connecting" } | { state: "offline"; message: string } | { state: "online"; sources: SourceInfo[] };

export function ManualDialog({ req, onClose }: { req: ManualRequest; onClose(): void }) {
  const { series, request } = req;
  const title = series.title ?? "";
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  const [conn, setConn] = useState<Conn>({ state: "connecting" });
  const own = ownServerUrl();
  const [source, setSource] = useState("");
  const [text, setText] = useState(title);
  const [rows, setRows] = useState<SearchManga[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [failure, setFailure] = useState("");
  const [note, setNote] = useState("");
  const [checking, setChecking] = useState(false);
  const seq = useRef(0);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const runSearch = async (sourceId: string, query: string) => {
    const my = ++seq.current;
    setSearching(true);
    setFailure("");
    setRows(null);
    let found: SearchManga[] = [];
    let failed = "";
    for (const q of searchQueries(query, series as Parameters<typeof searchQueries>[1])) {
      try {
        found = await search(sourceId, q);
      } catch (e) {
        failed = errorText(e);
        found = [];
      }
      if (found.length) break;
    }
    if (my !== seq.current || !mounted.current) return;
    const key = title || query;
    setRows([...found].sort((a, b) => titleSimilarity(b.title, key) - titleSimilarity(a.title, key)));
    setFailure(found.length ? "" : failed);
    setSearching(false);
  };

  const takeSources = (sources: SourceInfo[]) => {
    setConn({ state: "online", sources });
    if (sources.length) {
      setSource(String(sources[0].id));
      void runSearch(String(sources[0].id), title);
    }
    return sources.length > 0;
  };

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const attempt = async () => {
      const p = await ping();
      if (!live) return;
      if (!p.connected) {
        setConn({ state: "offline", message: p.message ?? "" });
        timer = setTimeout(() => void attempt(), PING_EVERY_MS);
        return;
      }
      const sources = await listSources().catch(() => [] as SourceInfo[]);
      if (live) takeSources(sources);
    };
    void attempt();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- pings once per opening
  }, []);

  const retrySources = async () => {
    setChecking(true);
    const sources = await listSources().catch(() => [] as SourceInfo[]);
    setChecking(false);
    if (!takeSources(sources)) setNote("Still no sources. In Suwayomi, add a repository and install a source in the Extensions tab, then retry.");
  };

  const download = (row: SearchManga) => {
    if (!req.libraryRoot) {
      setNote("Set your library folder first (Settings → Library).");
      return;
    }
    requestDownload({
      series,
      mangaId: row.id,
      seriesTitle: request.label ? `${title} · ${request.label}` : title,
      matchTitle: row.title,
      libraryRoot: req.libraryRoot,
      format: req.format,
      nameTemplate: req.nameTemplate,
      plan: request.plan,
      raw: request.raw,
      force: request.force,
    });
    onClose();
  };

  const head = headText(series, request);
  const sources = conn.state === "online" ? conn.sources : [];
  const srcInfo = sources.find((s) => String(s.id) === source);

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} className="modal manual-dialog house-controls" role="dialog" aria-modal="true" aria-labelledby="manual-title" onKeyDown={(e) => e.key === "Escape" && onClose()}>
        <div className="modal-eyebrow">Download with Suwayomi</div>
        <h2 id="manual-title">{title}</h2>
        <p className="dim">{head.counts}</p>
        {head.label && <p className="dim">{head.label}</p>}

        {conn.state === "connecting" && <p>Connecting to Suwayomi…</p>}

        {conn.state === "offline" && own && (
          <div className="manual-offline">
            <h3>Suwayomi is not connected</h3>
            <p>{unreachableAt(own)} Varnel connects as soon as it answers, then you can pick a match here.</p>
            <p className="dim">Waiting for Suwayomi…</p>
          </div>
        )}

        {conn.state === "offline" && !own && (
          <div className="manual-offline">
            <h3>Suwayomi is not connected</h3>
            <p>
              {conn.message && !isUnreachable(conn.message) ? `${conn.message}. ` : ""}Suwayomi is a free, separate app that downloads manga. Install it and open it — Varnel connects automatically, then you can pick a match here.
            </p>
            <div className="modal-actions">
              <button type="button" className="btn primary" onClick={() => (req.onInstall ? req.onInstall() : openUrl(RELEASES_URL))}>
                Install Suwayomi
              </button>
              <button type="button" className="btn" onClick={() => openUrl(LEARN_URL)}>
                Learn more
              </button>
            </div>
            <p className="dim">Waiting for Suwayomi…</p>
          </div>
        )}

        {conn.state === "online" && !sources.length && (
          <div className="manual-nosources">
            <h3>No download sources in Suwayomi yet</h3>
            <p>Suwayomi is connected, but it has no source to fetch manga from — so there's nothing to search. This is a one-time Suwayomi setup, not a Varnel error:</p>
            <p>
              1. In Suwayomi go to <b>Browse → Extension → Settings → Extension stores → Add extension store</b>.
            </p>
            <p>
              2. Go to <b>Extensions</b> and install a source (e.g. <b>Weeb Central</b>, English).
            </p>
            <p>Then come back and retry.</p>
            <div className="modal-actions">
              <button type="button" className="btn" onClick={() => openUrl(storedUrl())}>
                Open Suwayomi
              </button>
              <button type="button" className="btn primary" disabled={checking} onClick={() => void retrySources()}>
                {checking ? "Checking…" : "I've installed one — retry"}
              </button>
            </div>
          </div>
        )}

        {conn.state === "online" && sources.length > 0 && (
          <>
            <p className="dim">
              Varnel couldn't be sure which series to grab from the source, so confirm it here. Give the search a moment — then check the cover and title, open a result's page if you're unsure, and download the right one. If the match looks wrong, edit the search or switch source.
            </p>
            <div className="manual-search">
              <select
                aria-label="Source"
                value={source}
                onChange={(e) => {
                  setSource(e.target.value);
                  void runSearch(e.target.value, text);
                }}
              >
                {sources.map((s) => (
                  <option key={String(s.id)} value={String(s.id)}>
                    {s.name} ({s.lang})
                  </option>
                ))}
              </select>
              <input
                aria-label="Search title on the source"
                placeholder="Search title on the source"
                value={text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    void runSearch(source, text);
                  }
                }}
              />
              <button type="button" className="btn" disabled={searching} onClick={() => void runSearch(source, text)}>
                {searching ? "Searching…" : "Search"}
              </button>
            </div>
            {searching && <p className="dim">Searching the source for “{text || title}”…</p>}
            {failure && <p className="modal-warning">{failure}</p>}
            {!searching && rows && rows.length === 0 && !failure && (
              <p>No matches on this source. Try another source, edit the search, or install a source that carries this title in Suwayomi → Extensions.</p>
            )}
            {rows && rows.length > 0 && (
              <ul className="manual-rows">
                {rows.slice(0, 8).map((r, i) => (
                  <li key={r.id} className="manual-row">
                    {r.thumbnail_url ? <img src={serverImageUrl(r.thumbnail_url)} alt="" width={40} /> : <span className="dl-book" />}
                    <span className="manual-row-title">
                      {r.title}
                      {i === 0 && <span className="dl-pill">Best match</span>}
                      {r.in_library && <span className="dim"> · in Suwayomi</span>}
                    </span>
                    <button
                      type="button"
                      className="btn small ghost"
                      title="Open this series' page on the source to confirm it's the right one"
                      onClick={() => openUrl(sourceSeriesUrl(srcInfo?.base_url ?? "", r.url) || serverSeriesUrl(r.id))}
                    >
                      View page
                    </button>
                    <button type="button" className="btn small primary" onClick={() => download(r)}>
                      Download
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
        {note && <p className="modal-warning">{note}</p>}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
