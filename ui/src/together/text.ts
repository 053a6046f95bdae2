// Read Together's texts and the small pure rules the session and panel share.

export const ERROR_TEXT: Record<string, string> = {
  auth: "Sign in to start a room.",
  notfound: "No room with that code. Check it with the host.",
  full: "That room is full.",
  busy: "Read Together is busy right now. Try again in a few minutes.",
  rooms: "You already have a room open. Close it to start another.",
  toomany: "Too many Read Together windows open from this connection.",
  bad: "Something went wrong. Try again.",
  network: "Couldn't reach Read Together. Check your connection.",
  password: "This room has a password.",
  badpassword: "Wrong password. Check it with the host.",
  kicked: "The host removed you from the room.",
  slow: "Too many wrong passwords. Try again in a few minutes.",
  tries: "Too many tries from this connection. Wait a minute and try again.",
  closed: "The host closed the room.",
  replaced: "You opened this room somewhere else, so this window left it.",
};

const FALLBACK = "Something went wrong. Try again.";

// The text shown for a relay "error".
export function errorText(code: string, message?: string): string {
  if (message && (code === "full" || code === "busy" || code === "rooms")) return `${message}.`;
  return ERROR_TEXT[code] ?? (message || FALLBACK);
}

// A typed room code: upper case, letters and digits only.
export function cleanCode(code: string): string {
  return code.toUpperCase().replace(/[^A-Z0-9]/g, "");
}

// Random base-36 digits and the time: a seat's only credential, so from the
// system's random source.
export function newSeatKey(now = Date.now()): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("") + now.toString(36);
}

export function randomId(n: number): string {
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("");
}

const MEMBER_COLORS = ["#ff4d4f", "#3fa7ff", "#2fd07c", "#ffb020", "#b37bff", "#ff6fb5", "#22d3d3", "#f5f5f5"];

export function memberColor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return MEMBER_COLORS[h % 8];
}

type Kind = "vol" | "ch";
const NUM = String.raw`\.?\s*0*(\d+(?:\.\d+)?)`;
const VOL = new RegExp(String.raw`\b(?:volume|vol|v)${NUM}`, "gi");
const CH = new RegExp(String.raw`\b(?:chapter|ch|c)${NUM}`, "gi");

function lastMatch(re: RegExp, label: string): number | null {
  let n: number | null = null;
  for (const m of label.matchAll(re)) n = Number(m[1] || "0");
  return n;
}

// The kind and number a label names: the last volume marker, else the last
// chapter marker.
export function labelNumber(label: string): { kind: Kind; n: number } | null {
  const v = lastMatch(VOL, label);
  if (v !== null) return { kind: "vol", n: v };
  const c = lastMatch(CH, label);
  return c === null ? null : { kind: "ch", n: c };
}

export function volumeOf(label: string): number | null {
  return lastMatch(VOL, label);
}

export interface ChapterRef {
  index: number;
  label: string;
}

// Which of the reader's chapters the host's position names; null when the
// reader's list lacks it.
export function mapChapter(pos: { chapter: number; label: string }, chapters: ChapterRef[]): number | null {
  if (!pos.label || chapters.length === 0) return pos.chapter;
  const same = chapters.find((c) => c.label === pos.label);
  if (same) return same.index;
  const want = labelNumber(pos.label);
  if (!want) return pos.chapter;
  const hit = chapters.find((c) => {
    const got = labelNumber(c.label);
    return got !== null && got.kind === want.kind && got.n === want.n;
  });
  return hit ? hit.index : null;
}

// The relay's HTTP base: ws→http, wss→https, no trailing "/".
export function httpBase(url: string): string {
  return url.replace(/^ws(s?):/i, "http$1:").replace(/\/$/, "");
}

// The account token may travel only over TLS to the table's relay, or to
// the loopback address.
export function mayCarryToken(url: string, tableRelay: string): boolean {
  try {
    const u = new URL(url);
    if (u.protocol === "ws:") return u.hostname === "127.0.0.1";
    return u.protocol === "wss:" && !!tableRelay && u.origin === new URL(tableRelay).origin;
  } catch {
    return false;
  }
}

const EMOJI_CHAR = /^(?:\p{Extended_Pictographic}|\p{Emoji_Modifier}|\uFE0F|\u200D|\s)+$/u;
const PICTO = /\p{Extended_Pictographic}/u;

// A chat message made only of emoji floats instead of showing as a toast.
export function isEmojiOnly(text: string): boolean {
  const n = [...text].length;
  return n >= 1 && n <= 16 && EMOJI_CHAR.test(text) && PICTO.test(text);
}
