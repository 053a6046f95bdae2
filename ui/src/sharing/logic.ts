// The OPDS card's rules as plain functions: ports, the device list's lines,
// the pairing address, mode and payload, and the QR drawing's preparation.
import type { ClientInfo, TunnelStatus } from "./api";

export const DEFAULT_PORT = 4568;

// A stored or typed port: 4568 unless a whole number other than 0.
export function parsePort(raw: unknown): number {
  const text = typeof raw === "number" ? String(raw) : typeof raw === "string" ? raw.trim() : "";
  if (!/^\d+$/.test(text)) return DEFAULT_PORT;
  const n = Number(text);
  return n === 0 || !Number.isSafeInteger(n) ? DEFAULT_PORT : n;
}

export function ageText(lastSeen: number, now: number): string {
  const s = Math.max(0, Math.floor(now - lastSeen));
  if (s < 5) return "just now";
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}

const isLoopback = (ip: string) => ip === "127.0.0.1" || ip === "::1";

// `now` in whole Unix seconds.
export function deviceLines(c: ClientInfo, now: number): [string, string] {
  const first = c.name ? `${c.name} · ${isLoopback(c.ip) ? "Remote" : c.ip}` : isLoopback(c.ip) ? "Remote device" : c.ip;
  let second = c.last_activity || "Connected";
  if (c.downloads > 0) second += ` · ${c.downloads} download${c.downloads > 1 ? "s" : ""}`;
  second += ` · ${ageText(c.last_seen, now)}`;
  return [first, second];
}

// The address a phone on the same network should use.
export function pairingAddress(urls: string[]): string | null {
  return urls.find((u) => !u.includes("127.0.0.1")) ?? urls[0] ?? null;
}

export type QrMode = "lan" | "remote";

export function remotePossible(remoteOn: boolean, tunnel: TunnelStatus, token: string): boolean {
  return remoteOn && tunnel.connected && token !== "";
}

export function effectiveMode(picked: QrMode, possible: boolean): QrMode {
  return possible ? picked : "lan";
}

// The compact JSON of the pairing code, keys in this order; null when there
// is nothing to pair with.
export function pairingPayload(o: {
  mode: QrMode;
  token: string;
  address: string | null;
  user: string;
  password: string;
  pairUrl: string;
}): string | null {
  if (o.mode === "remote" && o.token) return JSON.stringify({ v: 1, m: "remote", url: o.pairUrl, t: o.token });
  if (o.address) return JSON.stringify({ v: 1, m: "lan", url: o.address, u: o.user, p: o.password });
  return null;
}

// Makes the SVG fill its box: no XML declaration, no size of its own.
export function prepareQrSvg(svg: string): string {
  let s = svg;
  const start = s.indexOf("<?xml");
  if (start >= 0) {
    const end = s.indexOf("?>", start);
    if (end >= 0) s = s.slice(0, start) + s.slice(end + 2);
  }
  s = s.trim();
  return s.replace(/<svg\b[^>]*>/, (tag) => {
    const bare = tag.replace(/\s(width|height)\s*=\s*("[^"]*"|'[^']*')/g, "");
    return `${bare.slice(0, -1).replace(/\s*\/?$/, "")} width="100%" height="100%" preserveAspectRatio="xMidYMid meet">`;
  });
}

// The maker's site as the remote-access hint names it: the pairing host.
export function siteName(pairUrl: string): string {
  try {
    return new URL(pairUrl).host || pairUrl;
  } catch {
    return pairUrl;
  }
}
