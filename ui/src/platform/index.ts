// The only code that knows which host the interface runs in.
//
// - desktop: the GTK window; commands go through the script message handler
//   "varnel" (with replies), events arrive through window.__varnelEmit.
//   A raw binary result resolves as an ArrayBuffer on every host.
// - loopback: `varnel --serve` in a browser; commands go over the /ipc
//   WebSocket once it is open, else as POSTs to /ipc/NAME, both with the
//   per-run token; events come from the /events stream.
// - browser: no backend; commands reject and listeners never fire, and
//   callers skip backend work (hasBackend() is false).

import type { CommandKey, CommandKeys, CommandName } from "./commands";
import type { CommandArgs, CommandResults } from "./results";

export type { CommandKey, CommandName } from "./commands";
export type { CommandArgs, CommandResults } from "./results";
import { CommandError } from "./errors";
import { framedReply } from "./framed";
import { createCommandSocket, type SocketReply } from "./socket";
export { CommandError, errorText, isUnreachable, reachText } from "./errors";
import { createNotifier } from "./notify";

export type HostKind = "desktop" | "loopback" | "browser";
export type Unlisten = () => void;
type Handler = (payload: unknown) => void;

interface DesktopBridge {
  postMessage(message: unknown): Promise<unknown>;
  // The window's media player loads no custom scheme: music comes from here.
  readonly musicBase?: string;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { varnel?: DesktopBridge } };
    __varnelEmit?: (event: string, payload: unknown) => void;
    __varnel?: { host: HostKind; invoke: typeof invoke; listen: typeof listen; eventsOpen: () => boolean };
    // Test builds: the end-to-end harness sees and fakes commands only over HTTP.
    __varnelCommandsOverHttp?: boolean;
    // Test builds: answers for plug-in calls ("dialog.open"), on any host.
    __varnelPlugins?: Record<string, (args: Record<string, unknown>) => unknown>;
  }
}

const TOKEN_KEY = "varnel.loopback.token";

function loopbackToken(): string | null {
  try {
    const fromUrl = new URLSearchParams(window.location.search).get("t");
    if (fromUrl) {
      sessionStorage.setItem(TOKEN_KEY, fromUrl);
      return fromUrl;
    }
    return sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

function detect(): { kind: HostKind; token: string | null } {
  if (typeof window === "undefined") return { kind: "browser", token: null };
  if (window.webkit?.messageHandlers?.varnel) return { kind: "desktop", token: null };
  const token = loopbackToken();
  if (token) return { kind: "loopback", token };
  return { kind: "browser", token: null };
}

const detected = detect();
export const hostKind: HostKind = detected.kind;
export function hasBackend(): boolean {
  return hostKind !== "browser";
}

export class BackendUnavailable extends Error {
  constructor() {
    super("Varnel's backend is not available in a plain browser.");
  }
}

// Listeners by event name; both hosts deliver into this table.
const listeners = new Map<string, Set<Handler>>();

function deliver(event: string, payload: unknown) {
  const set = listeners.get(event);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn(payload);
    } catch (err) {
      console.error(`listener for ${event} failed`, err);
    }
  }
}

let eventSource: EventSource | null = null;
let eventsOpen = false;
let hooked = false;
function ensureEventStream() {
  if (hostKind === "desktop") {
    if (hooked) return;
    hooked = true;
    // A hook the host page set before the interface loaded keeps hearing events.
    const previous = window.__varnelEmit;
    window.__varnelEmit = (event, payload) => {
      previous?.(event, payload);
      deliver(event, payload);
    };
    return;
  }
  if (hostKind !== "loopback" || eventSource) return;
  eventSource = new EventSource("/events");
  eventSource.onopen = () => (eventsOpen = true);
  eventSource.onmessage = (e) => {
    try {
      const msg = JSON.parse(e.data) as { event: string; payload: unknown };
      deliver(msg.event, msg.payload);
    } catch {
      // a frame we cannot read is dropped
    }
  };
}

const commandSocket =
  hostKind === "loopback" && typeof WebSocket !== "undefined"
    ? createCommandSocket(
        () =>
          new WebSocket(`${window.location.protocol === "https:" ? "wss" : "ws"}://${window.location.host}/ipc`, [
            "varnel",
            `varnel-token-${detected.token}`,
          ]),
      )
    : null;

function socketCall(cmd: string, args: unknown): Promise<SocketReply> | null {
  if (import.meta.env.MODE !== "production" && window.__varnelCommandsOverHttp) return null;
  return commandSocket?.call(cmd, args) ?? null;
}

export type CommandResult<N extends CommandName> = N extends keyof CommandResults ? CommandResults[N] : unknown;
export type CommandArgsOf<N extends CommandName> = N extends keyof CommandArgs
  ? CommandArgs[N]
  : { [K in CommandKey<N>]?: unknown };
type ArgList<N extends CommandName> = CommandKeys[N] extends [] ? [] : Partial<CommandArgsOf<N>> extends CommandArgsOf<N> ? [args?: CommandArgsOf<N>] : [args: CommandArgsOf<N>];

export type Invoke = typeof invoke;

function bytesOfBase64(text: string): ArrayBuffer {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out.buffer;
}

// Only the names and keys of the command table compile; see ./commands.ts.
export async function invoke<N extends CommandName>(cmd: N, ...rest: ArgList<N>): Promise<CommandResult<N>> {
  const args = rest[0] ?? {};
  if (hostKind === "desktop") {
    const reply = (await window.webkit!.messageHandlers!.varnel!.postMessage({ cmd, args })) as {
      ok?: unknown;
      err?: string;
      raw?: string;
    };
    // The window's replies carry no ArrayBuffer, so a raw binary result
    // crosses as Base64 text.
    if (reply && typeof reply.raw === "string") return bytesOfBase64(reply.raw) as CommandResult<N>;
    if (reply && "err" in reply && reply.err !== undefined) throw new CommandError(cmd, reply.err);
    return reply?.ok as CommandResult<N>;
  }
  if (hostKind === "loopback") {
    const viaSocket = socketCall(cmd, args);
    let reply: SocketReply;
    if (viaSocket) {
      reply = await viaSocket;
    } else {
      const res = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Varnel-Token": detected.token! },
        body: JSON.stringify(args),
      });
      if (!res.ok) throw new CommandError(cmd, `The backend refused the call (${res.status}).`);
      if (res.headers.get("Content-Type")?.startsWith("application/octet-stream"))
        return (await res.arrayBuffer()) as CommandResult<N>;
      reply = (await res.json()) as SocketReply;
    }
    if (reply.err !== undefined) throw new CommandError(cmd, reply.err);
    return reply.ok as CommandResult<N>;
  }
  throw new BackendUnavailable();
}

export async function listen<T = unknown>(event: string, fn: (payload: T) => void): Promise<Unlisten> {
  if (!hasBackend()) return () => {};
  ensureEventStream();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const h = fn as Handler;
  set.add(h);
  return () => {
    set!.delete(h);
  };
}

// The plug-ins the loopback host also offers (token-checked), so the
// browser takes the same road as the window.
const LOOPBACK_PLUGINS = new Set(["http", "updater"]);

// Whether plug-in call `name`.`cmd` can be made here (the desktop window;
// test builds also answer faked ones).
export function pluginAvailable(name: string, cmd: string): boolean {
  if (import.meta.env.MODE !== "production" && window.__varnelPlugins?.[`${name}.${cmd}`]) return true;
  return hostKind === "desktop" || (hostKind === "loopback" && LOOPBACK_PLUGINS.has(name));
}

// The loopback host keeps an image the page picked (a browser gives the page
// its bytes, not its path) and answers the path that stands for it.
export async function uploadImage(file: Blob): Promise<string> {
  if (hostKind !== "loopback") throw new BackendUnavailable();
  const res = await fetch("/upload/image", {
    method: "POST",
    headers: { "Content-Type": file.type || "application/octet-stream", "X-Varnel-Token": detected.token! },
    body: file,
  });
  if (res.status === 413) throw new CommandError("upload", "The image is larger than 32 MB. Choose a smaller file.");
  if (!res.ok) throw new CommandError("upload", `The program refused the image (${res.status}).`);
  const reply = (await res.json()) as SocketReply;
  if (reply.err !== undefined) throw new CommandError("upload", reply.err);
  return String(reply.ok);
}

// Plug-in calls (dialogs, opener, window control …) are desktop-only but for
// the HTTP client and the updater, which the loopback host offers too.
export async function plugin<T = unknown>(name: string, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const fake = import.meta.env.MODE !== "production" ? window.__varnelPlugins?.[`${name}.${cmd}`] : undefined;
  if (fake) return (await fake(args)) as T;
  if (hostKind === "desktop") {
    const reply = (await window.webkit!.messageHandlers!.varnel!.postMessage({ plugin: name, cmd, args })) as {
      ok?: unknown;
      err?: string;
    };
    if (reply && reply.err !== undefined) throw new CommandError(`${name}.${cmd}`, reply.err);
    return reply?.ok as T;
  }
  if (hostKind === "loopback" && LOOPBACK_PLUGINS.has(name)) {
    // The HTTP client's bodies travel as they are, after a line of JSON,
    // not as text inside it: a body piece then comes as bytes in "chunk".
    const http = name === "http";
    const { body: text, ...rest } = args;
    const framed = http && typeof text === "string";
    const res = await fetch(`/plugin/${encodeURIComponent(name)}/${encodeURIComponent(cmd)}`, {
      method: "POST",
      headers: {
        "Content-Type": framed ? "application/octet-stream" : "application/json",
        ...(http ? { Accept: "application/octet-stream, application/json" } : {}),
        "X-Varnel-Token": detected.token!,
      },
      // A Blob: the browser sends it without the costly conversion a large string gets.
      body: framed ? new Blob([`${JSON.stringify(rest)}\n`, text]) : JSON.stringify(args),
    });
    if (!res.ok) throw new CommandError(`${name}.${cmd}`, `The backend refused the call (${res.status}).`);
    let reply: SocketReply;
    if (res.body && res.headers.get("Content-Type")?.startsWith("application/octet-stream")) {
      reply = await framedReply(res.body);
    } else {
      reply = (await res.json()) as SocketReply;
    }
    if (reply.err !== undefined) throw new CommandError(`${name}.${cmd}`, reply.err);
    return reply.ok as T;
  }
  throw new BackendUnavailable();
}

// Maps a backend scheme URL ("reader://localhost/?p=…", "music://localhost/…")
// to one the current host can load.
export function mapSchemeUrl(url: string): string {
  return mapSchemeUrlFor(hostKind, url, window.webkit?.messageHandlers?.varnel?.musicBase);
}

const MUSIC_PREFIX = "music://localhost/";

export function mapSchemeUrlFor(kind: HostKind, url: string, musicBase?: string): string {
  if (kind === "desktop" && musicBase && url.startsWith(MUSIC_PREFIX)) return musicBase + url.slice(MUSIC_PREFIX.length);
  if (kind !== "loopback") return url;
  const m = /^(reader|music):\/\/localhost\/(.*)$/s.exec(url);
  if (!m) return url;
  return `/${m[1]}/${m[2]}`;
}

// The end-to-end tests call the host directly; a production build drops this.
if (import.meta.env.MODE !== "production" && typeof window !== "undefined") {
  window.__varnel = { host: hostKind, invoke, listen, eventsOpen: () => eventsOpen };
}

// An operating-system notification of `kind` ("newChapters", "downloadDone" …).
export const sendSystemNotification = createNotifier(
  (name, cmd, args) => plugin(name, cmd, args),
  () => pluginAvailable("notification", "notify"),
);

// Opens an address with the system's opener, else in a new window; silent.
export function openExternal(url: string): void {
  plugin("opener", "open_url", { url }).catch(() => {
    try {
      window.open(url, "_blank", "noopener");
    } catch {
      // nowhere to open it
    }
  });
}
