// The OPDS card's saved settings: four values in local storage, the
// password through the system keyring (never local storage), and the
// relay and pairing addresses with their defaults, all spelled here only.
import { readRaw, switchSetting, textSetting, writeRaw } from "../model/settings";
import { keepPassword, keptPassword } from "./api";
import { DEFAULT_PORT, parsePort } from "./logic";

export const DEFAULT_RELAY_URL = "wss://relay.varnel.app/opds-agent";
export const DEFAULT_PAIR_URL = "https://varnel.app/opds-remote";

const enabled = switchSetting("varnel.opds.enabled", false);
const remote = switchSetting("varnel.opds.remote", false);
const user = textSetting("varnel.opds.user");
const PORT = "varnel.opds.port";
const LEGACY_PASS = "varnel.opds.pass";
const relayUrl = textSetting("varnel.opds.relayUrl");
const pairUrl = textSetting("varnel.opds.pairUrl");

export const addresses = {
  relay: (): string => relayUrl.get() || DEFAULT_RELAY_URL,
  pairing: (): string => pairUrl.get() || DEFAULT_PAIR_URL,
};

// Read without touching the keyring.
export const sharingEnabled = (): boolean => enabled.get();

export interface OpdsSettings {
  enabled: boolean;
  port: number;
  user: string;
  password: string;
  remote: boolean;
  // false when no system keyring answered: the password lasts this run only
  keyring: boolean;
}

export const DEFAULTS: OpdsSettings = { enabled: false, port: DEFAULT_PORT, user: "", password: "", remote: false, keyring: true };

// Every value; a failure leaves its default. A password still under the
// old local-storage key moves to the keyring (or, with none, to this run's
// memory) and the key goes.
export async function loadOpdsSettings(): Promise<OpdsSettings> {
  const out: OpdsSettings = {
    ...DEFAULTS,
    enabled: enabled.get(),
    remote: remote.get(),
    user: user.get() ?? "",
    port: parsePort(readRaw(PORT)),
  };
  try {
    const legacy = readRaw(LEGACY_PASS);
    if (legacy) {
      out.password = legacy;
      out.keyring = await keepPassword(legacy);
      // Never left in the clear: with no keyring it lasts this run only.
      writeRaw(LEGACY_PASS, null);
    } else {
      const kept = await keptPassword();
      out.password = kept.password;
      out.keyring = kept.keyring;
    }
  } catch {
    // the default stays
  }
  return out;
}

// Writes only what is given; returns whether the keyring took a password.
export async function saveOpdsSettings(s: Partial<OpdsSettings>): Promise<boolean | undefined> {
  if (s.enabled !== undefined) enabled.set(s.enabled);
  if (s.remote !== undefined) remote.set(s.remote);
  if (s.port !== undefined) writeRaw(PORT, String(s.port === 0 || !Number.isFinite(s.port) ? DEFAULT_PORT : s.port));
  if (s.user !== undefined) user.set(s.user);
  if (s.password === undefined) return undefined;
  try {
    const keyring = await keepPassword(s.password);
    // An old copy in local storage is stale now.
    writeRaw(LEGACY_PASS, null);
    return keyring;
  } catch {
    return false;
  }
}
