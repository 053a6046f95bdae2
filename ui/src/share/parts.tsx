// Pieces of the Share screen: the device picture, progress rows, covers and
// offer cards.
import { useState } from "react";
import { ArrowDown, ArrowUp, Laptop, Smartphone } from "lucide-react";
import type { ShareIncoming, SharePeer } from "../model/wire";
import { byteSize, isPhone, itemsPhrase, platformLabel, radarPlace, seriesNames, seriesPhrase } from "./text";

export function DeviceIcon({ platform, size = 18 }: { platform?: string; size?: number }) {
  return isPhone(platform) ? <Smartphone size={size} aria-hidden /> : <Laptop size={size} aria-hidden />;
}

export type CoverOf = (series: string) => string | null;

export function CoverPicture({ url, title }: { url: string | null; title: string }) {
  if (url) return <img className="share-cover" src={url} alt="" />;
  return (
    <span className="share-cover letter" aria-hidden>
      {(title.trim()[0] ?? "?").toUpperCase()}
    </span>
  );
}

export const Cover = ({ series, coverOf }: { series: string; coverOf: CoverOf }) => <CoverPicture url={coverOf(series)} title={series} />;

export function Covers({ names, coverOf, max, count = true }: { names: string[]; coverOf: CoverOf; max: number; count?: boolean }) {
  return (
    <span className="share-covers">
      {names.slice(0, max).map((n) => (
        <Cover key={n} series={n} coverOf={coverOf} />
      ))}
      {count && names.length > max && <span className="share-more">+{names.length - max}</span>}
    </span>
  );
}

export function Radar({
  me,
  platform,
  peers,
  live,
  compact,
  pick,
  busy,
  hint,
  disabled,
}: {
  me: string;
  platform?: string;
  peers: SharePeer[];
  live: boolean;
  compact?: boolean;
  pick?: (p: SharePeer) => void;
  busy?: (id: string) => boolean;
  hint?: string;
  disabled?: boolean;
}) {
  return (
    <div className={`share-radar${compact ? " compact" : ""}${live ? " live" : ""}`}>
      <span className="ring r1" />
      <span className="ring r2" />
      {live && [0, 1, 2, 3].map((i) => <span key={i} className="wave" style={{ animationDelay: `${i * 0.9}s` }} />)}
      <div className="share-me">
        <DeviceIcon platform={platform} size={26} />
        <span>{me || "This device"}</span>
      </div>
      {peers.map((p, k) => {
        const at = radarPlace(k, peers.length);
        const name = p.name || "Varnel";
        const body = (
          <>
            <DeviceIcon platform={p.platform} />
            <span className="share-peer-name">{name}</span>
            <span className="share-peer-kind">
              {platformLabel(p.platform)}
              {p.secure ? " · Encrypted" : ""}
            </span>
            {busy?.(p.id) && <span className="share-busy" aria-hidden />}
          </>
        );
        const style = { left: `${at.x}%`, top: `${at.y}%` };
        return pick ? (
          <button
            key={p.id}
            type="button"
            className="share-peer"
            style={style}
            disabled={disabled}
            title={hint}
            aria-label={busy?.(p.id) ? `Send to ${name} (sending now)` : `Send to ${name}`}
            onClick={() => pick(p)}
          >
            {body}
          </button>
        ) : (
          <div key={p.id} className="share-peer" style={style}>
            {body}
          </div>
        );
      })}
    </div>
  );
}

export function ProgressRow({
  dir,
  title,
  status,
  detail,
  bytes,
  total,
  onCancel,
}: {
  dir: "in" | "out";
  title: string;
  status: string;
  detail: string;
  bytes: number;
  total: number;
  onCancel?: () => void;
}) {
  const pct = total > 0 ? Math.min(100, Math.round((bytes / total) * 100)) : 0;
  return (
    <div className="share-progress">
      <div className="share-progress-top">
        {dir === "out" ? <ArrowUp size={16} aria-hidden /> : <ArrowDown size={16} aria-hidden />}
        <strong>{title}</strong>
        <span className="share-dim">{status}</span>
        {onCancel && (
          <button type="button" className="btn small" onClick={onCancel}>
            Cancel
          </button>
        )}
      </div>
      <div className="share-dim">
        {detail}
        {total > 0 ? ` · ${byteSize(bytes) || "0 KB"} of ${byteSize(total)}` : ""}
      </div>
      {total > 0 && (
        <div className="share-bar" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
          <span style={{ width: `${pct}%` }} />
        </div>
      )}
    </div>
  );
}

export function OfferCard({
  offer,
  coverOf,
  answer,
}: {
  offer: ShareIncoming;
  coverOf: CoverOf;
  answer: (accept: boolean, always: boolean) => void;
}) {
  const [always, setAlways] = useState(false);
  const name = offer.from?.name ?? "";
  const size = byteSize(offer.total);
  return (
    <article className="share-offer" data-offer={offer.id}>
      <Covers names={seriesNames(offer.items)} coverOf={coverOf} max={3} />
      <div className="share-offer-body">
        <strong>
          {name} wants to send you {itemsPhrase(offer.items)}
        </strong>
        <div className="share-dim">{[seriesPhrase(offer.items), size].filter(Boolean).join(" · ")}</div>
        <div className="share-dim">
          <DeviceIcon platform={offer.from?.platform} size={14} /> {platformLabel(offer.from?.platform)}
        </div>
        <details className="fold">
          <summary>See what&apos;s included</summary>
          <ul>
            {offer.items.map((it, i) => (
              <li key={i}>
                {it.name} <span className="share-dim">{byteSize(it.size)}</span>
              </li>
            ))}
          </ul>
        </details>
        <label className="share-check">
          <input type="checkbox" checked={always} onChange={(e) => setAlways(e.target.checked)} /> Always accept from {name}
        </label>
        <div className="share-actions">
          <button type="button" className="btn primary" onClick={() => answer(true, always)}>
            Accept
          </button>
          <button type="button" className="btn" onClick={() => answer(false, false)}>
            Decline
          </button>
        </div>
      </div>
    </article>
  );
}
