// The addresses of the account service and the sign-in script, from the
// program's origins table (asked once per run). A plain browser has no
// table and gets the shipped service with no sign-in script.
import { hasBackend, invoke } from "../platform";

export interface ServiceOrigins {
  account: string;
  web: string;
  authScript: string;
  authScriptIntegrity: string;
}

export const DEFAULT_ORIGINS: ServiceOrigins = { account: "https://varnel.app", web: "https://varnel.app", authScript: "", authScriptIntegrity: "" };

let asked: Promise<ServiceOrigins> | null = null;

const text = (v: unknown, d: string) => (typeof v === "string" ? v : d);

export function serviceOrigins(): Promise<ServiceOrigins> {
  if (!asked) {
    asked = (hasBackend() ? invoke("app_origins") : Promise.resolve({}))
      .then((raw) => {
        const o = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
        return {
          account: text(o.account, DEFAULT_ORIGINS.account),
          web: text(o.web, DEFAULT_ORIGINS.web),
          authScript: text(o.authScript, ""),
          authScriptIntegrity: text(o.authScriptIntegrity, ""),
        };
      })
      .catch(() => DEFAULT_ORIGINS);
  }
  return asked;
}
