// Matching a series on a source against a fake Suwayomi that answers every
// request after 300 ms, in one run:
// - the worst-case strict match (every title query misses, the author
//   queries run out to the last, and eight look-alike candidates need their
//   authors and chapter counts), beside its own request count × 300 ms;
// - a match found in the stored cache: the requests it costs.
//   npx vite-node bench/source_match.ts [delayMs]
const store = new Map<string, string>();
Object.assign(globalThis, {
  localStorage: {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, String(v)),
    removeItem: (k: string) => void store.delete(k),
    clear: () => store.clear(),
  },
});

const { setSuwayomiCalls } = await import("../src/sources/calls");
const { cachedMatch, forgetMatches, searchQueries, authorQueries } = await import("../src/sources/matching");

const DELAY = Number(process.argv[2] ?? 300);
let requests = 0;
let inFlight = 0;
let rounds = 0; // requests that started while no other was running
const later = <T>(v: T): Promise<T> => {
  requests++;
  if (inFlight++ === 0) rounds++;
  return new Promise((r) =>
    setTimeout(() => {
      inFlight--;
      r(v);
    }, DELAY),
  );
};

const series = {
  id: "c1",
  title: "Blue Harbor: The Lost Tide",
  titleRomaji: "Aoi Minato: Ushinawareta Shio",
  altTitles: ["Harbor of Blue", "Blue Harbour - Lost Tide"],
  author: "Yuki Satou",
  chaps: 120,
};
const twins = Array.from({ length: 8 }, (_, i) => ({ id: i + 1, title: "Blue Harbor: The Lost Tide", url: `/s/${i + 1}`, thumbnail_url: "", in_library: false }));
const lastAuthorQuery = authorQueries(series.author).at(-1);
setSuwayomiCalls({
  listSources: () => later([]),
  search: () => later([{ id: 99, title: "Unrelated Story", url: "/s/99", thumbnail_url: "", in_library: false }]),
  searchAuthor: (_s, a) => later(a === lastAuthorQuery ? twins : []),
  seriesDetails: () => later({ title: twins[0].title, author: "Ken Mori", artist: "", real_url: "" }),
  chapters: (id) => later(Array.from({ length: 10 * id }, (_, i) => ({ number: i + 1, page_count: 1, name: `Chapter ${i + 1}` }))),
});

const t0 = performance.now();
const m = await cachedMatch({ id: "src" }, series);
const worst = performance.now() - t0;
const worstRequests = requests;
const worstRounds = rounds;
console.log(`title queries: ${searchQueries(series.title, series).length}, author queries: ${authorQueries(series.author).length}, match: ${m?.mangaId} strictOk=${m?.strictOk}`);
console.log(`worst-case strictMatch: ${worst.toFixed(0)} ms; ${worstRequests} requests × ${DELAY} ms = ${worstRequests * DELAY} ms (${(worst / (worstRequests * DELAY)).toFixed(3)}×)`);
console.log(`  of which one after another: ${worstRounds} × ${DELAY} ms = ${worstRounds * DELAY} ms (${(worst / (worstRounds * DELAY)).toFixed(3)}×)`);

forgetMatches();
requests = 0;
const t1 = performance.now();
const again = await cachedMatch({ id: "src" }, series);
console.log(`cached match: ${requests} request(s) (offline read), ${(performance.now() - t1).toFixed(0)} ms, same answer: ${again?.mangaId === m?.mangaId}`);
