// Test helpers: a host that records what a client asks of it, and a fake
// fetch answering from a handler.
import { vi } from "vitest";
import type { TrackerAuth, TrackerHost } from "./contract";

export function fakeHost(auth: TrackerAuth | null = null) {
  const host = {
    auth,
    getAuth: () => host.auth,
    setAuth: vi.fn((a: TrackerAuth) => {
      host.auth = a;
    }),
    openExternal: vi.fn<(url: string) => void>(),
    failed: vi.fn<(m: string) => void>(),
    finishConnect: vi.fn<(a: TrackerAuth) => void>(),
    signedOut: vi.fn<(m: string) => void>(),
  };
  return host satisfies TrackerHost;
}

export interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string;
}

export function fakeFetch(answer: (req: Sent) => Response | Promise<Response>) {
  const sent: Sent[] = [];
  const fetcher = vi.fn(async (url: string, init: RequestInit = {}) => {
    const req: Sent = { url, method: init.method ?? "GET", headers: Object.fromEntries(new Headers(init.headers).entries()), body: typeof init.body === "string" ? init.body : "" };
    sent.push(req);
    return answer(req);
  });
  return { fetcher, sent };
}

export const json = (body: unknown, status = 200, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json", ...headers } });
