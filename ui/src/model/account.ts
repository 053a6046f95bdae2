// The signed-in account as features below the account room need it: its
// token and the moment the stored sign-in is known. The account room
// provides both when it starts; until then the token is empty.
import { mangaTreloAtSignIn } from "./plugins";
import { createStore } from "./store";

let source: () => Promise<string> = async () => "";
let known = false;
const waiting: (() => void)[] = [];

export function accountToken(): Promise<string> {
  return source();
}

// Runs `fn` once the stored sign-in has been read (at once when it has).
export function whenAccountReady(fn: () => void): void {
  if (known) fn();
  else waiting.push(fn);
}

export function provideAccount(token: () => Promise<string>): void {
  source = token;
  known = true;
  for (const fn of waiting.splice(0)) {
    try {
      fn();
    } catch (err) {
      console.error("an account listener failed", err);
    }
  }
}

// Whether someone is signed in, as the news audience, the popover and the
// plug-in switches see it; the account room sets it as its user changes.
export const signedInStore = createStore(false);

// Signing in (also at start with a remembered sign-in) turns the release
// watch on unless the user switched it off.
export function setSignedIn(on: boolean): void {
  signedInStore.set(on);
  if (on) mangaTreloAtSignIn();
}
