// The account service client every online feature uses: the token, the
// authorized JSON request, the optional-authorization GET, the transport
// and the device id.
import { hasBackend, invoke } from "../platform";
import { shellFetch } from "../platform/http";
import { serviceOrigins } from "./origins";

export interface RequestOptions {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
}

export interface ClientDeps {
  base(): Promise<string>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  // The stored desktop token ("" for none) and the sign-in service's
  // current session token ("" for none).
  desktopToken(): string;
  sessionToken(): Promise<string>;
}

// A failure status of the service, told apart from a body that is not JSON.
export class AccountHttpError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export async function detailOf(res: Response): Promise<string> {
  try {
    const v = (await res.json()) as { detail?: unknown };
    return v && typeof v.detail === "string" && v.detail.trim() ? v.detail : "";
  } catch {
    return "";
  }
}

export function createClient(deps: ClientDeps) {
  async function accountToken(): Promise<string> {
    const desk = deps.desktopToken();
    if (desk) return desk;
    try {
      return (await deps.sessionToken()) || "";
    } catch {
      return "";
    }
  }

  async function accountRequest<T = unknown>(path: string, opts: RequestOptions = {}): Promise<T | undefined> {
    const token = await accountToken();
    if (!token) throw new Error("Sign in to continue.");
    const res = await deps.fetch((await deps.base()) + path, {
      method: opts.method ?? "GET",
      ...(opts.body !== undefined ? { body: opts.body } : {}),
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...opts.headers },
    });
    if (res.status < 200 || res.status > 299) throw new AccountHttpError((await detailOf(res)) || `HTTP ${res.status}`, res.status);
    if (res.status === 204) return undefined;
    return JSON.parse(await res.text()) as T;
  }

  async function accountGet(path: string): Promise<Response> {
    const token = await accountToken().catch(() => "");
    const headers: Record<string, string> = { accept: "application/json" };
    if (token) headers.Authorization = `Bearer ${token}`;
    return deps.fetch((await deps.base()) + path, { method: "GET", headers });
  }

  return { accountToken, accountRequest, accountGet };
}

// The transport: the shell's HTTP client inside the program, the page's
// fetch in a plain browser.
export function serviceFetch(url: string, init: RequestInit = {}): Promise<Response> {
  return shellFetch(url, init);
}

export async function accountBase(): Promise<string> {
  return (await serviceOrigins()).account;
}

let device: Promise<string> | null = null;

// This computer's id, asked once per run; "" outside the program or when
// the backend cannot tell.
export function deviceId(call: typeof invoke = invoke, backend: boolean = hasBackend()): Promise<string> {
  if (!device) {
    device = backend
      ? call("device_id")
          .then((v) => (typeof v === "string" ? v : ""))
          .catch(() => "")
      : Promise.resolve("");
  }
  return device;
}

export function resetDeviceIdForTesting(): void {
  device = null;
}
