// The outside sign-in service: its browser object, loaded once from the
// exact address of the origins table with its integrity hash.
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { hostFromKey, type ServiceUser } from "./logic";
import { serviceOrigins, type ServiceOrigins } from "./origins";

export interface AuthService {
  load(options: Record<string, unknown>): Promise<void>;
  readonly user?: ServiceUser | null;
  readonly session?: { getToken(): Promise<string | null> } | null;
  addListener(fn: () => void): () => void;
  openSignIn(options: Record<string, unknown>): void;
  openSignUp(options: Record<string, unknown>): void;
  openUserProfile?(options: Record<string, unknown>): void;
  buildUserProfileUrl?(): string;
  signOut(): Promise<void>;
}

declare global {
  interface Window {
    Kestova?: AuthService;
  }
}

// The front-end key, fixed when the program is built.
export const PUBLISHABLE_KEY: string = import.meta.env.VITE_VARNEL_AUTH_KEY ?? "pk_live_YXV0aC52YXJuZWwuYXBwJA";

export const THEME = {
  variables: {
    colorPrimary: "#EC5B46",
    colorBackground: "#1b1e26",
    colorText: "#eceae4",
    colorTextSecondary: "#9aa0ad",
    colorInputBackground: "#13151a",
    colorDanger: "#EC5B46",
    colorSuccess: "#43C49B",
    borderRadius: "12px",
    fontFamily: '"Zen Kaku Gothic New", system-ui, sans-serif',
  },
  elements: { card: { borderRadius: "22px", background: "#1b1e26", boxShadow: "0 20px 60px rgba(0,0,0,.45)" } },
};

export const serviceLoad = { loaded: false, error: "" };

export function authService(): AuthService | null {
  return (typeof window !== "undefined" && window.Kestova) || null;
}

function addScript(o: ServiceOrigins, key: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const s = document.createElement("script");
    s.async = true;
    s.crossOrigin = "anonymous";
    s.integrity = o.authScriptIntegrity;
    s.dataset.publishableKey = key;
    s.src = o.authScript;
    s.addEventListener("load", () => resolve());
    s.addEventListener("error", () => reject(new Error("The sign-in service could not be loaded.")));
    document.head.appendChild(s);
  });
}

let started: Promise<void> | null = null;

export function loadAuthService(origins: () => Promise<ServiceOrigins> = serviceOrigins, key = PUBLISHABLE_KEY): Promise<void> {
  if (!started) started = run(origins, key);
  return started;
}

async function run(origins: () => Promise<ServiceOrigins>, key: string): Promise<void> {
  try {
    if (!authService()) {
      if (!hostFromKey(key)) throw new Error("The sign-in service's key names no host.");
      const o = await origins();
      // Only the table's exact address, and only with its hash.
      if (!o.authScript || !o.authScriptIntegrity) throw new Error("No sign-in service is configured in this build.");
      await addScript(o, key);
    }
    const svc = authService();
    if (!svc) throw new Error("The sign-in service did not start.");
    await svc.load({ afterSignOutUrl: "/", appearance: THEME });
    serviceLoad.loaded = true;
    serviceLoad.error = "";
    sendWindowEvent(WindowEvents.authLoaded);
  } catch (err) {
    const msg = err instanceof Error ? err.message : String(err);
    console.warn(`[varnel] sign-in service: ${msg}`);
    serviceLoad.loaded = false;
    serviceLoad.error = msg;
    sendWindowEvent(WindowEvents.authError);
  }
}

export function resetAuthServiceForTesting(): void {
  started = null;
  serviceLoad.loaded = false;
  serviceLoad.error = "";
}
