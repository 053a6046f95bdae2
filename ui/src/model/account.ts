// The signed-in account as the sharing features need it: the token of the
// stored desktop sign-in record. The record is read from local storage, so
// the account state is known at once.
import { jsonSetting } from "./settings";

const desktopAuth = jsonSetting<{ token?: unknown } | null>("varnel.desktop.auth", () => null, (v) =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as { token?: unknown }) : undefined,
);

export async function accountToken(): Promise<string> {
  const t = desktopAuth.get()?.token;
  return typeof t === "string" ? t : "";
}

// Runs `fn` once the account state is known.
export function whenAccountReady(fn: () => void): void {
  fn();
}
