// Tracking: the comparison for a full send over 1,000 read series against
// the zero-latency AniList fake, beside the pacing floor (the requests the
// fake logged × the client's spacing): once with every series linked at
// AniList's own spacing, once matching every series by search at a short
// spacing, where our own work between requests shows. Learning chapter
// numbers beside `find` is bench/chapter_numbers.mjs.
//   npx vite-node bench/tracking.mjs [series] [searchSpacingMs]
import { startTrackingFake } from "../e2e/tracking.mjs";

const kv = new Map();
Object.assign(globalThis, {
  localStorage: {
    getItem: (k) => kv.get(k) ?? null,
    setItem: (k, v) => void kv.set(k, String(v)),
    removeItem: (k) => void kv.delete(k),
    clear: () => kv.clear(),
    get length() {
      return kv.size;
    },
    key: (i) => [...kv.keys()][i] ?? null,
  },
});

const { AniListClient } = await import("../src/tracking/anilist.ts");
const { RequestPacer } = await import("../src/tracking/contract.ts");
const { TrackingStore } = await import("../src/tracking/store.ts");
const { syncFor } = await import("../src/tracking/sync.ts");

const COUNT = Number(process.argv[2] ?? 1000);
const SEARCH_SPACING = Number(process.argv[3] ?? 20);
const fake = await startTrackingFake();
const { state } = fake;
const token = "bench-token";
state.tokens.set(token, { site: "anilist" });
const library = [];
const progress = {};
for (let i = 1; i <= COUNT; i++) {
  const title = `Bench Title ${i} Zed`;
  state.anilist.set(i, { title, chapters: 200, status: "RELEASING" });
  if (i % 3 === 0) state.anilistEntries.set(i, { id: 90000 + i, status: "CURRENT", progress: i % 7 === 0 ? 50 : 2 });
  library.push({ title, path: `/lib/${title}`, chapters: 40 });
  progress[`t:bench-title-${i}-zed`] = { read: 1 + (i % 30), title };
}

async function run(spacing, linked) {
  kv.clear();
  kv.set("varnel.progress", JSON.stringify(progress));
  if (linked) {
    const links = Object.fromEntries(library.map((s, i) => [`t:bench-title-${i + 1}-zed`, { id: i + 1, title: s.title, how: "catalog", at: Date.now() }]));
    kv.set("varnel.anilist.links", JSON.stringify(links));
  }
  const store = new TrackingStore({
    clients: (host) => [new AniListClient(host("anilist"), { api: fake.origins.anilistApi, site: fake.origins.anilist, clientId: "bench", pacer: new RequestPacer(spacing) })],
    readSecret: async (n) => (n === "varnel.anilist.auth" ? JSON.stringify({ token, expiresAt: null, user: { id: 501, name: "ali", avatar: "", url: "" } }) : null),
    keepSecret: async () => {},
    forgetSecret: async () => {},
  });
  await store.loadAuth();
  store.setTrackedLibrary(library);
  const before = state.log.length;
  const t0 = performance.now();
  const preview = await syncFor(store).compareForSend("anilist");
  const ms = performance.now() - t0;
  const requests = state.log.length - before;
  // The first request starts at once: the floor is the spacing between them.
  const floor = Math.max(1, requests - 1) * spacing;
  const what = linked ? "linked" : "matched by search";
  console.log(
    `compareForSend, ${COUNT} read series ${what}: ${ms.toFixed(0)} ms for ${requests} requests; pacing floor ${floor} ms (${requests - 1} × ${spacing} ms); ratio ${(ms / floor).toFixed(3)}×; ${preview.rows.length} rows, ${preview.upToDate} up to date, ${preview.unmatched.length} not found`,
  );
}

await run(800, true);
await run(SEARCH_SPACING, false);
await fake.close();
