// The signed-in account as the sharing features need it: the token of the
// stored desktop sign-in record. The record is read from local storage, so
// the account state is known at once.
import { mangaTreloAtSignIn } from "./plugins";
import { jsonSetting } from "./settings";
import { createStore } from "./store";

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

// Whether someone is signed in, as the news audience, the popover and the
// plug-in switches see it. The account module sets it as its user changes;
// until then the stored sign-in record stands for it.
export const signedInStore = createStore(typeof desktopAuth.get()?.token === "string");

// Signing in (also at start with a remembered sign-in) turns the release
// watch on unless the user switched it off.
export function setSignedIn(on: boolean): void {
  signedInStore.set(on);
  if (on) mangaTreloAtSignIn();
}
