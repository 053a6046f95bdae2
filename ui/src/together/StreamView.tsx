// Streaming in the reader: the host's encoder and the viewer's page view.
import { useEffect, useRef, useState } from "react";
import { mapSchemeUrl } from "../platform";
import { peerConfig, StreamHost, streamingSupported, StreamViewer } from "./stream";
import { pageEncoder } from "./encode";
import { FramePrep } from "./prep";
import { randomId } from "./text";
import { relayOrigins } from "./relay";
import type { Frame } from "./frames";
import type { TogetherView } from "./useTogether";

// The host's side: sends the pages on screen to every viewer. While someone
// watches, the pages the reader fetches ahead are encoded before the turn.
export function useStreamHost(t: TogetherView, srcs: string[], label: string, page: number): number {
  const room = t.state.room;
  const on = t.live && t.isHost && !!room?.stream && !room.public && streamingSupported();
  const host = useRef<StreamHost | null>(null);
  const prep = useRef<FramePrep | null>(null);
  // the page identity whose frame the host holds (a viewer that opens gets it)
  const held = useRef("");
  const [viewers, setViewers] = useState(0);
  useEffect(() => {
    if (!on) return;
    let h: StreamHost | null = null;
    let gone = false;
    const encoder = pageEncoder();
    prep.current = new FramePrep(
      (src) => encoder.encode(src),
      () => host.current?.quiet() ?? Promise.resolve(),
    );
    void relayOrigins().then((o) => {
      if (gone) return;
      h = new StreamHost(t.session, peerConfig(o.stun), setViewers);
      host.current = h;
    });
    return () => {
      gone = true;
      h?.stop();
      host.current = null;
      prep.current?.clear();
      prep.current = null;
      held.current = "";
      encoder.close();
      setViewers(0);
    };
  }, [on, t.session]);
  const watched = on && viewers > 0;
  useEffect(() => (watched ? readerFetches((urls) => prep.current?.ahead(urls)) : undefined), [watched]);
  const ids = room?.members.map((m) => m.id).join(",") ?? "";
  useEffect(() => host.current?.members(ids.split(",")), [ids]);
  const lobby = !!room?.lobby;
  const identity = lobby ? "lobby" : srcs.slice(0, 2).join("|");
  const key = t.session.markKey();
  useEffect(() => {
    const p = prep.current;
    if (!on || !p || held.current === identity) return;
    let stale = false;
    const send = (f: Frame) => {
      if (stale || !host.current) return;
      host.current.show(f);
      held.current = identity;
    };
    if (identity === "lobby" || !identity) p.none(send);
    else void p.show(identity.split("|").map(pageUrl), { id: randomId(8), key, label, page }, send).catch(() => {});
    return () => {
      stale = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one frame per page identity
  }, [on, identity, viewers > 0]);
  return viewers;
}

const pageUrl = (src: string) => new URL(mapSchemeUrl(src), location.href).href;

// Calls `found` with the reader's page images as they are fetched (its
// preloading of the pages ahead among them), once the page is idle.
function readerFetches(found: (urls: string[]) => void): () => void {
  if (typeof PerformanceObserver === "undefined") return () => {};
  const reader = new URL("/reader/", location.href).href;
  const ric = typeof requestIdleCallback === "function";
  let got: string[] = [];
  let idle = 0;
  const flush = () => {
    idle = 0;
    found(got.splice(0));
  };
  const obs = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name.startsWith(reader) && (e as PerformanceResourceTiming).initiatorType === "img") got.push(e.name);
    if (got.length && !idle) idle = ric ? requestIdleCallback(flush, { timeout: 500 }) : window.setTimeout(flush, 50);
  });
  obs.observe({ type: "resource" });
  return () => {
    obs.disconnect();
    if (idle && ric) cancelIdleCallback(idle);
    else if (idle) clearTimeout(idle);
    got = [];
  };
}

// The member's side while watching.
export function StreamView({ t, stop, onStatus }: { t: TogetherView; stop: () => void; onStatus?: (status: string) => void }) {
  const room = t.state.room!;
  const hostName = room.members.find((m) => m.id === room.host)?.name || "The host";
  const [, tick] = useState(0);
  const viewer = useRef<StreamViewer | null>(null);
  useEffect(() => {
    let v: StreamViewer | null = null;
    let gone = false;
    void relayOrigins().then((o) => {
      if (gone) return;
      v = new StreamViewer(t.session, room.host, peerConfig(o.stun), () => tick((n) => n + 1));
      viewer.current = v;
      tick((n) => n + 1);
    });
    return () => {
      gone = true;
      v?.stop();
      viewer.current = null;
      t.session.setPageKey("");
    };
  }, [t.session, room.host]);
  const v = viewer.current;
  const status = v?.status ?? "connecting";
  const page = v?.page ?? null;
  useEffect(() => onStatus?.(status), [status, onStatus]);
  useEffect(() => t.session.setPageKey(page?.key ?? ""), [page, t.session]);
  const waiting =
    status === "live"
      ? `Waiting for ${hostName}'s page…`
      : status === "ended"
        ? `${hostName} stopped sharing their pages, or has no room for another reader.`
        : status === "failed"
          ? `Couldn't reach ${hostName}'s computer directly from this network. Ask them to send the volume instead.`
          : `Connecting to ${hostName}'s pages…`;
  return (
    <div className="together-stream" data-testid="together-stream" onContextMenu={(e) => e.preventDefault()}>
      <div className="together-stream-pages">
        {page ? page.urls.map((u, i) => <img key={u} src={u} alt={`${hostName}'s page ${i + 1}`} />) : <p role="status">{waiting}</p>}
      </div>
      <div className="together-stream-bar">
        {page ? `Reading ${hostName}'s pages${page.label ? ` · ${page.label}` : ""} · page ${page.page + 1}` : `From ${hostName}`}
        <button type="button" onClick={stop}>
          {status === "ended" || status === "failed" ? "Close" : "Stop"}
        </button>
      </div>
    </div>
  );
}
