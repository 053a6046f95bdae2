// The Account section of the Settings screen.
import { Card } from "../components/controls";
import { initialOf } from "./logic";
import { manageOpener } from "./links";
import { manageAccount, signIn, signOut, useAccount } from "./state";

export function AccountCard() {
  const { user, thisRunOnly } = useAccount();
  return (
    <Card anchor="account" title="Account" hint="Progress and follows sync to this account.">
      {!user ? (
        <div className="account-card">
          <p className="settings-note">You're not signed in. Sign in to sync your reading progress and follows across your devices.</p>
          <button type="button" className="btn primary" onClick={() => signIn("signin")}>
            Sign in
          </button>
        </div>
      ) : (
        <div className="account-card">
          <div className="account-card-who">
            <span className="account-avatar big" aria-hidden="true">
              {initialOf(user)}
            </span>
            <div>
              <div className="account-menu-name">{user.name || "Varnel account"}</div>
              <div className="account-menu-sub">{user.email || "Linked desktop account"}</div>
            </div>
          </div>
          {thisRunOnly && (
            <p className="settings-note warn">No system keyring answered: this sign-in lasts until Varnel closes, and you'll link again next time.</p>
          )}
          <div className="account-card-actions">
            <button type="button" className="btn" onClick={() => manageAccount(manageOpener)}>
              Manage account
            </button>
            <button type="button" className="btn danger" onClick={() => void signOut()}>
              Sign out
            </button>
          </div>
        </div>
      )}
    </Card>
  );
}
