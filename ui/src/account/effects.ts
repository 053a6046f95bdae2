// What follows a change of the signed-in user and a sign-out. Features add
// their part here; the main view starts the watch once.
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import type { AccountUser } from "./logic";
import { accountStore } from "./state";

export interface SignInEffect {
  // The signed-in user became `user` (also at start with a remembered sign-in).
  signedIn?(user: AccountUser): void;
  // The signed-in user became nobody.
  signedOut?(): void;
  // "varnel:signout" was raised.
  signout?(): void;
}

const effects = new Set<SignInEffect>();

export function addSignInEffect(e: SignInEffect): () => void {
  effects.add(e);
  return () => void effects.delete(e);
}

function each(fn: (e: SignInEffect) => void): void {
  for (const e of [...effects]) {
    try {
      fn(e);
    } catch (err) {
      console.error("a sign-in effect failed", err);
    }
  }
}

// Runs the effects whenever the user's id changes; answers the stop.
export function watchAccount(): () => void {
  let last: string | null = null;
  const check = () => {
    const u = accountStore.get().user;
    const id = u ? u.id : null;
    if (id === last) return;
    last = id;
    if (u) each((e) => e.signedIn?.(u));
    else each((e) => e.signedOut?.());
  };
  const off = accountStore.subscribe(check);
  const offOut = onWindowEvent(WindowEvents.signout, () => each((e) => e.signout?.()));
  check();
  return () => {
    off();
    offOut();
  };
}
