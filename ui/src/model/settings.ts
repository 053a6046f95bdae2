// Local-storage access for every setting. Reads fall back to the default on
// any failure (missing key, bad JSON, storage blocked); writes ignore failures.
// The exact key names live in keys.ts; nothing else spells them out.

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readRaw(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeRaw(key: string, value: string | null): void {
  try {
    const s = storage();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // storage full or blocked: the setting is simply not kept
  }
}

// A switch stored as "1"/"0". `onUnlessZero` keys are on unless exactly "0".
export function switchSetting(key: string, fallback: boolean) {
  return {
    key,
    get(): boolean {
      const v = readRaw(key);
      if (v === "1") return true;
      if (v === "0") return false;
      return fallback;
    },
    set(on: boolean) {
      writeRaw(key, on ? "1" : "0");
    },
  };
}

export function jsonSetting<T>(key: string, fallback: () => T, check: (v: unknown) => T | undefined = (v) => v as T) {
  return {
    key,
    get(): T {
      const raw = readRaw(key);
      if (raw === null) return fallback();
      try {
        const v = check(JSON.parse(raw));
        return v === undefined ? fallback() : v;
      } catch {
        return fallback();
      }
    },
    set(value: T) {
      writeRaw(key, JSON.stringify(value));
    },
    clear() {
      writeRaw(key, null);
    },
  };
}

export function textSetting(key: string) {
  return {
    key,
    get(): string | null {
      return readRaw(key);
    },
    set(value: string | null) {
      writeRaw(key, value);
    },
  };
}
