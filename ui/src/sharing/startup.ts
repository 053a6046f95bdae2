// Brings the catalog server (and the relay agent) back at start-up, once
// the account state is known, and again whenever the library folders
// change. Failures are dropped without a message.
import { libraryRoots } from "../library";
import { accountToken, whenAccountReady } from "../model/account";
import { libraryList } from "../model/library";
import { hasBackend } from "../platform";
import { startRemote, startSharing } from "./api";
import { addresses, loadOpdsSettings, sharingEnabled } from "./settings";

export async function startSharingIfEnabled(roots: () => string[] = libraryRoots): Promise<void> {
  if (!hasBackend() || !sharingEnabled()) return;
  const s = await loadOpdsSettings();
  if (!s.enabled) return;
  try {
    await startSharing({ roots: roots(), port: s.port, username: s.user, password: s.password });
  } catch {
    return;
  }
  if (!s.remote) return;
  await startRemote({ token: accountToken, relayUrl: addresses.relay(), port: s.port, username: s.user, password: s.password }).catch(
    () => {},
  );
}

let installed = false;
export function installSharingStartup(): void {
  if (installed) return;
  installed = true;
  whenAccountReady(() => {
    void startSharingIfEnabled().catch(() => {});
    libraryList.onRootsChanged((roots) => void startSharingIfEnabled(() => roots).catch(() => {}));
  });
}
