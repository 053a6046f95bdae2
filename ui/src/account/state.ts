// The one account object: the signed-in user (the sign-in service's, else
// the stored desktop record's), the service's load state, and the sign-in
// operations. The desktop record lives only in the credential store.
import { provideAccount } from "../model/account";
import { readRaw, writeRaw } from "../model/settings";
import { createStore, useStore, type ReadStore } from "../model/store";
import { onWindowEvent, sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { forgetCredential, keepCredential, readCredential } from "../platform/credentials";
import { accountBase, createClient, detailOf, serviceFetch } from "./client";
import { parseDesktopAuth, userFromService, type AccountUser, type DesktopAuth, type DesktopLink } from "./logic";
import { authService, loadAuthService, serviceLoad, THEME } from "./service";

export const DESKTOP_AUTH = "varnel.desktop.auth";

export interface AccountView {
  user: AccountUser | null;
  ready: boolean;
  error: string;
  // The desktop record could not go to the system keyring: it lasts this run.
  thisRunOnly: boolean;
}

export interface PollAnswer {
  status?: string;
  token?: string;
  user?: AccountUser;
  [k: string]: unknown;
}

const store = createStore<AccountView>({ user: null, ready: false, error: "", thisRunOnly: false });
export const accountStore: ReadStore<AccountView> = store;

let desktop: DesktopAuth | null = null;
let thisRunOnly = false;

function recompute(): void {
  const svc = authService();
  const su = serviceLoad.loaded && svc?.user ? userFromService(svc.user) : null;
  const next: AccountView = { user: su ?? desktop?.user ?? null, ready: serviceLoad.loaded && !!svc, error: serviceLoad.error, thisRunOnly };
  const cur = store.get();
  if (
    cur.ready === next.ready &&
    cur.error === next.error &&
    cur.thisRunOnly === next.thisRunOnly &&
    JSON.stringify(cur.user) === JSON.stringify(next.user)
  )
    return;
  store.set(next);
}

const client = createClient({
  base: accountBase,
  fetch: serviceFetch,
  desktopToken: () => desktop?.token ?? "",
  async sessionToken() {
    const s = serviceLoad.loaded ? authService()?.session : null;
    return s ? ((await s.getToken()) ?? "") : "";
  },
});
export const { accountToken, accountRequest, accountGet } = client;

async function storeDesktopAuth(auth: DesktopAuth): Promise<void> {
  desktop = auth;
  recompute();
  thisRunOnly = !(await keepCredential(DESKTOP_AUTH, JSON.stringify(auth)).catch(() => false));
  recompute();
}

async function post(path: string, body?: unknown): Promise<Response> {
  return serviceFetch((await accountBase()) + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
  });
}

const ok = (res: Response) => res.status >= 200 && res.status <= 299;

export async function startDesktopLink(): Promise<DesktopLink> {
  const res = await post("/api/desktop/start");
  if (!ok(res)) throw new Error(`Could not create desktop link code (${res.status})`);
  return (await res.json()) as DesktopLink;
}

export async function pollDesktopLink(link: DesktopLink): Promise<PollAnswer> {
  if (!link?.code || !link?.secret) throw new Error("Missing desktop link code.");
  const res = await post("/api/desktop/poll", { code: link.code, secret: link.secret });
  if (!ok(res)) throw new Error((await detailOf(res)) || `Desktop link failed (${res.status})`);
  const answer = (await res.json()) as PollAnswer;
  if (answer?.status !== "approved") return answer;
  await storeDesktopAuth({ token: String(answer.token ?? ""), user: answer.user as AccountUser });
  return answer;
}

export async function exchangeDesktopCode(code: string): Promise<DesktopAuth> {
  const c = code.trim();
  if (!c) throw new Error("Enter the desktop code shown on varnel.app.");
  const res = await post("/api/desktop/exchange", { code: c });
  if (!ok(res)) throw new Error((await detailOf(res)) || `Desktop code failed (${res.status})`);
  const v = (await res.json()) as DesktopAuth;
  const auth = { token: String(v.token ?? ""), user: v.user };
  await storeDesktopAuth(auth);
  return auth;
}

export function signIn(kind: "signin" | "signup" = "signin"): boolean {
  const svc = authService();
  if (!serviceLoad.loaded || !svc) return false;
  if (kind === "signup") svc.openSignUp({ appearance: THEME });
  else svc.openSignIn({ appearance: THEME });
  return true;
}

export function openExternal(url: string, open: (url: string) => Promise<unknown>): void {
  void open(url).catch(() => window.open(url, "_blank", "noopener,noreferrer"));
}

export function manageAccount(open: (url: string) => Promise<unknown>): boolean {
  try {
    const svc = authService();
    if (!svc || !serviceLoad.loaded) return false;
    if (svc.user && svc.openUserProfile) {
      svc.openUserProfile({ appearance: THEME });
      return true;
    }
    const url = svc.buildUserProfileUrl?.();
    if (url) {
      openExternal(url, open);
      return true;
    }
    return false;
  } catch {
    return false;
  }
}

export async function signOut(): Promise<void> {
  const svc = authService();
  if (svc) void svc.signOut().catch(() => {});
  desktop = null;
  thisRunOnly = false;
  await forgetCredential(DESKTOP_AUTH).catch(() => false);
  recompute();
  sendWindowEvent(WindowEvents.signout);
}

// Reads the stored record (moving one an older build left in local storage
// into the credential store), then loads the sign-in service.
let started: Promise<void> | null = null;
export function startAccount(): Promise<void> {
  if (!started) started = boot();
  return started;
}

async function boot(): Promise<void> {
  const legacy = readRaw(DESKTOP_AUTH);
  if (legacy !== null) {
    const auth = parseDesktopAuth(legacy);
    writeRaw(DESKTOP_AUTH, null);
    if (auth) await storeDesktopAuth(auth);
  } else {
    desktop = parseDesktopAuth(await readCredential(DESKTOP_AUTH).catch(() => null));
  }
  recompute();
  provideAccount(accountToken);
  onWindowEvent(WindowEvents.authLoaded, () => {
    authService()?.addListener(recompute);
    recompute();
  });
  onWindowEvent(WindowEvents.authError, recompute);
  void loadAuthService();
}

export function useAccount(): AccountView {
  return useStore(accountStore);
}

export function resetAccountForTesting(): void {
  started = null;
  desktop = null;
  thisRunOnly = false;
  store.set({ user: null, ready: false, error: "", thisRunOnly: false });
}
