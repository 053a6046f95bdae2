// The bubble finder: recognises the pages in view one after another, then
// warms the rest of the volume (later pages first), one page at a time.
// A change of inputs stops the work at its next step.
import type { Bubble } from "../model/wire";
import { parseAddress } from "../translate";
import { lettered, warmOrder } from "./logic";

export type FinderInput = { addresses: string[]; rtl: boolean; enabled: boolean; source: string; volume: string[] };

type Entry = Bubble[] | "failed";

export type FinderDeps = {
  ocr(address: string, rtl: boolean, lang: string): Promise<Bubble[]>;
  changed(): void;
  log?(msg: string): void;
};

export function createBubbleFinder(deps: FinderDeps) {
  const known = new Map<string, Entry>();
  const warmed = new Set<string>();
  let input: FinderInput = { addresses: [], rtl: false, enabled: false, source: "", volume: [] };
  let run = 0;
  let signature = "";

  const key = (address: string) => `${input.source}|${address}`;
  // The call in flight: a new run waits for it, so calls never overlap.
  let last: Promise<unknown> = Promise.resolve();
  const one = (address: string, rtl: boolean, lang: string, live: () => boolean): Promise<Bubble[] | null> => {
    const p = last.then(() => (live() ? deps.ocr(address, rtl, lang) : null));
    last = p.catch(() => {});
    return p;
  };

  async function work(token: number) {
    const live = () => token === run;
    const { addresses, rtl, source, volume } = input;
    for (const address of addresses) {
      if (!live()) return;
      const k = key(address);
      if (known.has(k)) continue;
      try {
        const bubbles = await one(address, rtl, source, live);
        if (bubbles === null) return;
        known.set(k, lettered(bubbles));
      } catch {
        if (!live()) return;
        known.set(k, "failed");
        deps.log?.("[learn] ocr failed");
      }
      warmed.add(k);
      deps.changed();
    }
    const view = addresses.map(parseAddress).filter((a) => a !== null);
    const vol = volume.map(parseAddress);
    const order = warmOrder(vol.map((a) => a ?? { chapterIndex: -1, pageIndex: -1 }), view);
    let ahead: string[];
    if (order) ahead = order.map((i) => volume[i]);
    else {
      // not in the volume list: the next pages by index after the last in view
      const last = addresses[addresses.length - 1];
      ahead = [];
      for (let n = 1; last && n <= 2 * addresses.length; n++) ahead.push(withPage(last, n));
    }
    for (const address of ahead) {
      if (!live()) return;
      const k = key(address);
      if (!address || known.has(k) || warmed.has(k)) continue;
      try {
        if ((await one(address, rtl, source, live)) === null) return;
        warmed.add(k);
      } catch {
        // warm-up failures are ignored
      }
    }
  }

  return {
    update(next: FinderInput) {
      const sig = JSON.stringify([next.enabled, next.addresses, next.rtl, next.source, next.volume.length]);
      input = next;
      if (sig === signature) return;
      signature = sig;
      run++;
      if (next.enabled) void work(run);
      deps.changed();
    },
    stop() {
      run++;
      signature = "";
    },
    bubbles(address: string): Bubble[] | undefined {
      const e = known.get(key(address));
      return Array.isArray(e) ? e : undefined;
    },
    waiting: () => input.enabled && input.addresses.some((a) => !known.has(key(a))),
    found: () => input.addresses.reduce((n, a) => n + (Array.isArray(known.get(key(a))) ? (known.get(key(a)) as Bubble[]).length : 0), 0),
    failed: () => input.addresses.some((a) => known.get(key(a)) === "failed"),
  };
}

export type BubbleFinder = ReturnType<typeof createBubbleFinder>;

// The address of the page `n` after this one in its chapter.
function withPage(address: string, n: number): string {
  const a = parseAddress(address);
  if (!a) return "";
  const q = address.indexOf("?");
  const params = new URLSearchParams(address.slice(q + 1));
  params.set("pg", String(a.pageIndex + n));
  return `${address.slice(0, q)}?${params.toString()}`;
}
