// Where the relay is, the seat's credential record and the two HTTP look-ups.
import { accountToken, serviceFetch } from "../account";
import { hasBackend, invoke } from "../platform";
import { forgetCredential, keepCredential, readCredential } from "../platform/credentials";
import { errorText, httpBase, mayCarryToken } from "./text";
import { parseSeat, type SessionDeps, type TogetherSeat } from "./session";

export const DEFAULT_RELAY = "wss://relay.varnel.app/together";

let table: Promise<{ together: string; stun: string[] }> | null = null;

// The origins table's relay and STUN servers (asked once per run).
export function relayOrigins(): Promise<{ together: string; stun: string[] }> {
  if (!table)
    table = (hasBackend() ? invoke("app_origins") : Promise.resolve({}))
      .then((raw) => {
        const o = (raw ?? {}) as Record<string, unknown>;
        const stun = Array.isArray(o.stun) ? o.stun.filter((s): s is string => typeof s === "string") : [];
        return { together: typeof o.together === "string" && o.together ? o.together : DEFAULT_RELAY, stun };
      })
      .catch(() => ({ together: DEFAULT_RELAY, stun: [] }));
  return table;
}

export async function relayUrl(): Promise<string> {
  return localStorage.getItem("varnel.together.url") || (await relayOrigins()).together;
}

const SEAT = "varnel.together.session" as const;

// The saved seat, when one younger than a day is kept.
export async function savedSeat(): Promise<TogetherSeat | null> {
  return parseSeat(await readCredential(SEAT).catch(() => null));
}

export function sessionDeps(): SessionDeps {
  return {
    relayUrl,
    tokenAllowed: async (url) => mayCarryToken(url, (await relayOrigins()).together),
    token: () => accountToken(),
    socket: (url) => new WebSocket(url) as unknown as ReturnType<SessionDeps["socket"]>,
    seats: {
      read: () => readCredential(SEAT).catch(() => null),
      write: (v) => keepCredential(SEAT, v).catch(() => false),
      remove: () => forgetCredential(SEAT).catch(() => false),
    },
  };
}

export class RelayError extends Error {
  constructor(public code: string) {
    super(errorText(code));
  }
}

export interface PublicRoom {
  code: string;
  series: string;
  label: string;
  lobby: boolean;
  host: { name: string; avatar: string };
  members: number;
}

export async function listRooms(): Promise<PublicRoom[]> {
  const r = await serviceFetch(`${httpBase(await relayUrl())}/rooms`);
  if (!r.ok) throw new Error(`HTTP ${r.status}`);
  const body = (await r.json()) as { rooms?: PublicRoom[] };
  return Array.isArray(body.rooms) ? body.rooms : [];
}

// A room by its code: "notfound", "slow" or "network" on failure.
export async function lookupRoom(code: string): Promise<{ series: string } | null> {
  let r: Response;
  try {
    r = await serviceFetch(`${httpBase(await relayUrl())}/rooms?code=${encodeURIComponent(code.trim().toUpperCase())}`);
  } catch {
    throw new RelayError("network");
  }
  if (r.status === 404) throw new RelayError("notfound");
  if (r.status === 429) throw new RelayError("slow");
  if (!r.ok) throw new RelayError("network");
  const body = (await r.json().catch(() => ({}))) as { room?: { series: string } };
  return body.room ?? null;
}
