// Network storage addresses: what the user typed → the connections to try.
export type Protocol = "auto" | "smb" | "webdav";

export interface ConnectOption {
  protocol: "smb" | "webdav";
  port: number;
  url: string;
}

export interface ParsedAddress {
  host: string;
  label: string;
  options: ConnectOption[];
  user: string;
}

export const SHARE_EXAMPLE = "nas.local/manga";

export function parseAddress(protocol: Protocol, text: string): ParsedAddress | { error: string } {
  let s = text.trim();
  if (!s) return { error: "Enter the server's address." };
  let scheme: "smb" | "https" | "http" | null = null;
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(s);
  if (m) {
    const sc = m[1].toLowerCase();
    if (sc !== "smb" && sc !== "https" && sc !== "http") return { error: "Use an smb://, https:// or http:// address." };
    scheme = sc;
    s = s.slice(m[0].length);
  } else if (s.startsWith("\\\\")) {
    scheme = "smb";
    s = s.slice(2).replace(/\\/g, "/");
  }
  let user = "";
  const u = /^([^/@]+)@/.exec(s);
  if (u) {
    try {
      user = decodeURIComponent(u[1]);
    } catch {
      user = u[1];
    }
    s = s.slice(u[0].length);
  }
  const slash = s.indexOf("/");
  const hostPart = slash < 0 ? s : s.slice(0, slash);
  const path = (slash < 0 ? "" : s.slice(slash + 1)).replace(/\/+$/, "");
  const hp = /^([^:]*)(?::(.*))?$/.exec(hostPart)!;
  const host = hp[1];
  if (!/^[A-Za-z0-9.-]+$/.test(host)) return { error: "That doesn't look like a server name." };
  let port: number | null = null;
  if (hp[2] !== undefined) {
    const n = /^\d+$/.test(hp[2]) ? Number(hp[2]) : NaN;
    if (!(n >= 1 && n <= 65535)) return { error: "That port number isn't valid." };
    port = n;
  }
  const hostPort = port ? `${host}:${port}` : host;
  const smb = (): ConnectOption => ({ protocol: "smb", port: port ?? 445, url: `smb://${hostPort}/${path}` });
  const dav = (s2: "https" | "http", withPath = true): ConnectOption => ({
    protocol: "webdav",
    port: port ?? (s2 === "http" ? 80 : 443),
    url: withPath && path ? `${s2}://${hostPort}/${path}/` : `${s2}://${hostPort}/`,
  });
  let options: ConnectOption[];
  if (scheme === "smb" || (!scheme && protocol === "smb")) options = [smb()];
  else if (scheme === "https" || scheme === "http") options = [dav(scheme)];
  else if (protocol === "webdav") options = [dav("https")];
  else options = path ? [smb(), dav("https", false)] : [dav("https")];
  if (options[0].protocol === "smb" && !path)
    return { error: `Add the share name after the server name, for example ${SHARE_EXAMPLE}.` };
  return { host, label: host, options, user };
}

export function validUser(user: string): boolean {
  return /^[A-Za-z0-9._@-]*$/.test(user);
}

export function unreachableText(host: string, options: ConnectOption[]): string {
  const list = options.map((o) => `${o.protocol === "smb" ? "SMB" : "WebDAV"} (port ${o.port})`).join(" or ");
  return `Couldn't reach ${host} over ${list}. Check the address, that the server has it turned on, and that your network doesn't block it.`;
}
