// Streaming in the reader: the host's encoder and the viewer's page view.
import { useEffect, useRef, useState } from "react";
import { mapSchemeUrl } from "../platform";
import { encodePage, peerConfig, StreamHost, streamingSupported, StreamViewer } from "./stream";
import { randomId } from "./text";
import { relayOrigins } from "./relay";
import type { Frame } from "./frames";
import type { TogetherView } from "./useTogether";

// The host's side: sends the pages on screen to every viewer.
export function useStreamHost(t: TogetherView, srcs: string[], label: string, page: number): number {
  const room = t.state.room;
  const on = t.live && t.isHost && !!room?.stream && !room.public && streamingSupported();
  const host = useRef<StreamHost | null>(null);
  const [viewers, setViewers] = useState(0);
  useEffect(() => {
    if (!on) return;
    let h: StreamHost | null = null;
    let gone = false;
    void relayOrigins().then((o) => {
      if (gone) return;
      h = new StreamHost(t.session, peerConfig(o.stun), setViewers);
      host.current = h;
    });
    return () => {
      gone = true;
      h?.stop();
      host.current = null;
      setViewers(0);
    };
  }, [on, t.session]);
  const ids = room?.members.map((m) => m.id).join(",") ?? "";
  useEffect(() => host.current?.members(ids.split(",")), [ids]);
  const lobby = !!room?.lobby;
  const identity = lobby ? "lobby" : srcs.slice(0, 2).join("|");
  const key = t.session.markKey();
  useEffect(() => {
    if (!on) return;
    let stale = false;
    const send = (f: Frame) => !stale && host.current?.show(f);
    if (identity === "lobby" || !identity) send({ header: { t: "none" }, parts: [] });
    else
      void Promise.all(identity.split("|").map((src) => encodePage(mapSchemeUrl(src))))
        .then((enc) => send({ header: { t: "page", id: randomId(8), parts: enc.map((e) => ({ size: e.bytes.byteLength, w: e.w, h: e.h })), key, label, page }, parts: enc.map((e) => e.bytes) }))
        .catch(() => {});
    return () => {
      stale = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one frame per page identity
  }, [on, identity, viewers > 0]);
  return viewers;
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
