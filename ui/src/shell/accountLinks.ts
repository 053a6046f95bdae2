// What the account gives the news and the plug-in switches: the feed comes
// from the account service's GET /api/news, and the signed-in state follows
// its user (a remembered sign-in at start counts as a sign-in).
import { accountBase, addSignInEffect, serviceFetch } from "../account";
import { setNewsSource } from "../community";
import { setSignedIn } from "../model/account";

export function linkAccountToNews(): void {
  setNewsSource(async () => {
    const res = await serviceFetch(`${await accountBase()}/api/news`);
    if (!res.ok) throw new Error(`news answered ${res.status}`);
    return res.json();
  });
  addSignInEffect({ signedIn: () => setSignedIn(true), signedOut: () => setSignedIn(false) });
}
