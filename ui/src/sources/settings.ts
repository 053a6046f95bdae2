// The Suwayomi connection: address and user name in local storage, the
// password in the system keyring under a name scoped to both (never local
// storage), and the idle minutes before the managed server is turned off.
import { hasBackend, invoke } from "../platform";
import { forgetCredential, keepCredential, type CredentialName } from "../platform/credentials";
import { readRaw, writeRaw } from "../model/settings";

export const MANAGED_URL = "http://127.0.0.1:4567";

const URL_KEY = "varnel.suwayomi.url";
const USER_KEY = "varnel.suwayomi.user";
const IDLE_KEY = "varnel.suwayomi.autoOffMinutes";
const LEGACY_PASS = "varnel.suwayomi.pass";

export interface SuwayomiConn {
  url: string;
  username: string;
  password: string;
}

export const IDLE_CHOICES = [0, 15, 30, 60, 120] as const;

export function idleMinutes(): number {
  const raw = readRaw(IDLE_KEY);
  if (raw === null) return 30;
  const n = Number(raw);
  return raw.trim() !== "" && Number.isFinite(n) ? n : 0;
}

export function setIdleMinutes(m: number): void {
  writeRaw(IDLE_KEY, String(m));
}

export const storedUrl = (): string => readRaw(URL_KEY) || MANAGED_URL;
export const storedUser = (): string => readRaw(USER_KEY) ?? "";

// The managed server's address, also written as localhost or with a
// trailing "/".
export function isManagedUrl(url: string): boolean {
  const u = (url || MANAGED_URL).replace(/\/+$/, "").replace("//localhost:", "//127.0.0.1:");
  return u === MANAGED_URL;
}

// The keyring item of the password for one address and user name:
// "varnel.suwayomi.pass:http://nas:4567 ann" (no user: the address alone).
export function passwordName(url: string, username: string): CredentialName {
  return `varnel.suwayomi.pass:${`${(url || MANAGED_URL).trim().replace(/\/+$/, "")} ${username}`.trimEnd()}`;
}

// The password of each scope read this run; `keyring` false once a keyring
// did not answer (the value then lasts this run only).
const kept = new Map<string, string>();
let keyringOk = true;
let legacyMoved: Promise<void> | null = null;

export const passwordInKeyring = (): boolean => keyringOk;

// A password still under the old local-storage key goes to the keyring
// under the stored address and user, once; the key is removed either way.
function moveLegacy(): Promise<void> {
  legacyMoved ??= (async () => {
    const legacy = readRaw(LEGACY_PASS);
    if (legacy === null) return;
    const name = passwordName(storedUrl(), storedUser());
    kept.set(name, legacy);
    try {
      keyringOk = await keepCredential(name, legacy);
    } catch {
      keyringOk = false;
    }
    writeRaw(LEGACY_PASS, null);
  })();
  return legacyMoved;
}

async function passwordFor(url: string, username: string): Promise<string> {
  await moveLegacy();
  const name = passwordName(url, username);
  const known = kept.get(name);
  if (known !== undefined) return known;
  let value = "";
  try {
    if (hasBackend()) {
      const kept = await invoke("credential_get", { name });
      value = kept.value ?? "";
      keyringOk = kept.keyring;
    }
  } catch {
    // no password then
  }
  kept.set(name, value);
  return value;
}

// The stored connection; failures give the defaults.
export async function loadConn(): Promise<SuwayomiConn> {
  const url = storedUrl();
  const username = storedUser();
  return { url, username, password: await passwordFor(url, username) };
}

// Writes each given field; a field left out keeps its stored value. The
// password goes under the address and user name in force after the write.
export async function saveConn(c: Partial<SuwayomiConn>): Promise<void> {
  await moveLegacy();
  if (c.url !== undefined) writeRaw(URL_KEY, c.url.trim() || null);
  if (c.username !== undefined) writeRaw(USER_KEY, c.username);
  if (c.password === undefined) return;
  const name = passwordName(storedUrl(), storedUser());
  kept.set(name, c.password);
  try {
    keyringOk = c.password ? await keepCredential(name, c.password) : await forgetCredential(name);
  } catch {
    keyringOk = false;
  }
}

// Tests start each case from a fresh run.
export function resetForTests(): void {
  kept.clear();
  keyringOk = true;
  legacyMoved = null;
}
