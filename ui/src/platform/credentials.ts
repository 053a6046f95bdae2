// The platform's credential store: the system keyring, through the
// backend's credential commands, for the names it accepts. Without a
// backend nothing is kept (reads give null). `keyring` false in an answer:
// no keyring answered and the value lasts this run only.
import { hasBackend, invoke } from "./index";

export type TrackingSite = "anilist" | "mal" | "mangabaka" | "kitsu" | "mangaupdates" | "shikimori";
export type CredentialName =
  | "varnel.desktop.auth"
  | `varnel.${TrackingSite}.auth`
  | "varnel.together.session"
  | "varnel.suwayomi.pass"
  | `varnel.suwayomi.pass:${string}`;

type Invoke = typeof invoke;

export async function readCredential(name: CredentialName, call: Invoke = invoke): Promise<string | null> {
  if (call === invoke && !hasBackend()) return null;
  return (await call("credential_get", { name })).value;
}

// Whether the system keyring took it.
export async function keepCredential(name: CredentialName, value: string, call: Invoke = invoke): Promise<boolean> {
  if (call === invoke && !hasBackend()) return false;
  return (await call("credential_set", { name, value })).keyring;
}

export async function forgetCredential(name: CredentialName, call: Invoke = invoke): Promise<boolean> {
  if (call === invoke && !hasBackend()) return false;
  return (await call("credential_delete", { name })).keyring;
}
