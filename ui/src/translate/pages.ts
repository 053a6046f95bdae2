// The pages in view, translated in order: each run has a token, and an
// answer that comes back after a newer run started is dropped. After a run
// without failure the pages after the last one in view are asked ahead, but
// only pages of the open volume. Not tied to React; the reader's service
// feeds it.
import type { TranslatedBubble } from "../model/wire";
import { errorText } from "../platform/errors";
import { engineKey, glossarySignature, parseAddress, resultKey, type EngineArgs, type GlossaryTerm, type PageAddress } from "./rules";
import type { EngineChoice } from "./prefs";

export type PageRequest = PageAddress & {
  rtl: boolean;
  source: string;
  target: string;
  glossary: GlossaryTerm[];
  force: boolean;
} & EngineArgs;

export type ViewState = {
  active: boolean;
  addresses: string[]; // the pages in view, in order
  volume: string[]; // every page of the open volume, in order
  rtl: boolean;
  source: string;
  target: string;
  glossary: GlossaryTerm[];
  engine: EngineChoice;
  args: EngineArgs;
};

// What a failure tells the service: a missing language, a silent server, or a message to show.
export type FailureKind = "offlineNotInstalled" | "notInstalled" | "llmOffline" | "error";

export function failureKind(message: string, kind: EngineChoice["kind"]): FailureKind {
  if (message.includes("offlineNotInstalled")) return "offlineNotInstalled";
  if (message.includes("notInstalled")) return "notInstalled";
  if (kind === "llm" && message.includes("llmOffline")) return "llmOffline";
  return "error";
}

export interface PageTranslatorDeps {
  translate(request: PageRequest): Promise<TranslatedBubble[]>;
  changed(): void;
  failed(kind: FailureKind, message: string): void;
}

const settingsOf = (s: ViewState) =>
  JSON.stringify([s.active, s.addresses, s.rtl, s.source, s.target, glossarySignature(s.glossary), engineKey(s.engine)]);

const sameAddress = (a: PageAddress | null, b: PageAddress | null) =>
  !!a && !!b && a.path === b.path && a.chapterIndex === b.chapterIndex && a.pageIndex === b.pageIndex;

// The volume's pages after the last page in view, as many as there are pages in view.
export function prefetchAddresses(addresses: string[], volume: string[]): string[] {
  if (addresses.length === 0) return [];
  const last = parseAddress(addresses[addresses.length - 1]);
  const at = volume.findIndex((v) => sameAddress(parseAddress(v), last));
  if (at < 0) return [];
  return volume.slice(at + 1, at + 1 + addresses.length);
}

export function createPageTranslator(deps: PageTranslatorDeps) {
  const results = new Map<string, TranslatedBubble[]>();
  const forced = new Set<string>();
  let state: ViewState | null = null;
  let seen = "";
  let token = 0;
  let error = "";

  const keyOf = (s: ViewState, address: string) =>
    resultKey(s.source, s.target, glossarySignature(s.glossary), engineKey(s.engine), address);
  const runs = (s: ViewState) => s.active && s.source !== s.target;

  const request = (s: ViewState, a: PageAddress, force: boolean): PageRequest => ({
    ...a,
    rtl: s.rtl,
    source: s.source,
    target: s.target,
    glossary: s.glossary,
    ...s.args,
    force,
  });

  async function loop(s: ViewState, mine: number) {
    for (const address of s.addresses) {
      const key = keyOf(s, address);
      if (results.has(key)) continue;
      const a = parseAddress(address);
      if (!a) continue;
      try {
        const out = await deps.translate(request(s, a, forced.has(key)));
        if (mine !== token) return;
        results.set(key, out);
        error = "";
        forced.delete(key);
        deps.changed();
      } catch (err) {
        if (mine !== token) return;
        const message = errorText(err);
        const kind = failureKind(message, s.engine.kind);
        if (kind === "error") error = message;
        deps.failed(kind, message);
        deps.changed();
        return;
      }
    }
    if (mine !== token) return;
    for (const address of prefetchAddresses(s.addresses, s.volume)) {
      const a = parseAddress(address);
      if (a) deps.translate(request(s, a, false)).catch(() => {});
    }
  }

  function run() {
    const mine = ++token;
    const s = state;
    if (!s) return;
    const keep = new Set(s.addresses.map((a) => keyOf(s, a)));
    for (const k of [...results.keys()]) if (!keep.has(k)) results.delete(k);
    deps.changed();
    if (runs(s)) void loop(s, mine);
  }

  return {
    // Runs again only when something that changes the answers changed.
    update(next: ViewState) {
      const sig = settingsOf(next);
      state = next;
      if (sig === seen) return;
      seen = sig;
      run();
    },
    retranslate() {
      const s = state;
      if (!s) return;
      for (const a of s.addresses) {
        const k = keyOf(s, a);
        forced.add(k);
        results.delete(k);
      }
      error = "";
      run();
    },
    reload() {
      const s = state;
      if (!s) return;
      for (const a of s.addresses) results.delete(keyOf(s, a));
      error = "";
      run();
    },
    bubbles(address: string): TranslatedBubble[] | undefined {
      return state ? results.get(keyOf(state, address)) : undefined;
    },
    error: () => error,
    waiting(): boolean {
      const s = state;
      if (!s || !runs(s) || error) return false;
      return s.addresses.some((a) => parseAddress(a) !== null && !results.has(keyOf(s, a)));
    },
    // A stop (the reader closes): answers still on their way are dropped.
    stop() {
      token++;
    },
  };
}

export type PageTranslator = ReturnType<typeof createPageTranslator>;
