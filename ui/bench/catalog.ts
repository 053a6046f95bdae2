// The catalog's title rules on a generated 20,000-record index, each beside
// its peer in one run:
// - 500 fuzzy file-name lookups (no exact hit) against the title index,
//   beside Debian's python3-levenshtein computing the distances of the same
//   name and key pairs;
// - parsing the index text, building its title index and enriching a
//   2,000-series library, beside `jq -c .` of the same file;
// - the heap the loaded catalog takes, beside the index's size.
//   npx vite-node --expose-gc bench/catalog.ts   (needs /usr/bin/python3 with python3-levenshtein)
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { generateCatalog } from "../e2e/account.mjs";
import { enrichLibrary } from "../src/catalog/library";
import { cleanFileName, matchFileTitle, normalizeTitle, titleIndex } from "../src/catalog/titles";
import type { CatalogSeries } from "../src/catalog/types";
import { seriesRecord } from "../src/model/series";

const ROUNDS = 5;
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const work = mkdtempSync(join(tmpdir(), "varnel-bench-catalog-"));
const { index } = generateCatalog(20000) as { index: CatalogSeries[] };
const text = JSON.stringify(index);
const indexFile = join(work, "index.json");
writeFileSync(indexFile, text);

// Names one letter off a catalog title, in file-name dress.
const names = Array.from({ length: 500 }, (_, i) => {
  const t = index[(i * 37) % index.length].title!;
  const at = 2 + (i % 5);
  return `[Group] ${t.slice(0, at)}${t[at] === "q" ? "x" : "q"}${t.slice(at + 1)} v0${(i % 9) + 1} (Digital).cbz`;
});

function fuzzyRound(): number {
  const list = [...index]; // a fresh list: nothing remembered between rounds
  titleIndex(list);
  const t0 = performance.now();
  let found = 0;
  for (const n of names) if (matchFileTitle(n, list)) found++;
  const ms = performance.now() - t0;
  if (found < names.length * 0.9) throw new Error(`only ${found} of ${names.length} names matched`);
  return ms;
}

// The same pairs through python3-levenshtein: each cleaned key against every
// key of the index.
const keys = [...titleIndex(index).keys()];
const wanted = names.map((n) => normalizeTitle(cleanFileName(n)));
writeFileSync(join(work, "pairs.json"), JSON.stringify({ keys, wanted }));
const script = `
import json, sys, time, Levenshtein
d = json.load(open(sys.argv[1]))
keys, wanted = d["keys"], d["wanted"]
t0 = time.perf_counter()
best = 0
for w in wanted:
    for k in keys:
        best += Levenshtein.distance(w, k) == 0
print((time.perf_counter() - t0) * 1000)
`;
const peerRound = () => Number(execFileSync("/usr/bin/python3", ["-c", script, join(work, "pairs.json")]).toString().trim());

const library = Array.from({ length: 2000 }, (_, i) =>
  seriesRecord({ id: String(i), title: index[(i * 7) % index.length].title!, path: `/lib/${i}`, vols: 0, chapters: 0 } as never),
);
function loadRound(): number {
  const t0 = performance.now();
  const list = JSON.parse(text) as CatalogSeries[];
  titleIndex(list);
  const out = enrichLibrary(library, list);
  const ms = performance.now() - t0;
  if (out.filter((s) => s.matched).length !== library.length) throw new Error("enrichment missed series");
  return ms;
}
function jqRound(): number {
  const t0 = performance.now();
  execFileSync("jq", ["-c", ".", indexFile], { maxBuffer: 64 << 20 });
  return performance.now() - t0;
}

const fuzzy: number[] = [];
const peer: number[] = [];
const load: number[] = [];
const jq: number[] = [];
for (let r = 0; r < ROUNDS; r++) {
  fuzzy.push(fuzzyRound());
  peer.push(peerRound());
  load.push(loadRound());
  jq.push(jqRound());
}

const gc = (globalThis as { gc?: () => void }).gc;
gc?.();
const before = process.memoryUsage().heapUsed;
const held = JSON.parse(text) as CatalogSeries[];
titleIndex(held);
gc?.();
const heap = process.memoryUsage().heapUsed - before;

const f = median(fuzzy);
const p = median(peer);
const l = median(load);
const j = median(jq);
console.log(`500 fuzzy lookups: ${f.toFixed(1)} ms; python3-levenshtein on the same ${wanted.length * keys.length} pairs: ${p.toFixed(1)} ms; ${(f / p).toFixed(3)}× (aim ≤ 1.0×)`);
console.log(`parse + index + enrich 2,000: ${l.toFixed(1)} ms; jq -c . of the index: ${j.toFixed(1)} ms; ${(l / j).toFixed(3)}× (aim ≤ 1.0×)`);
console.log(
  `heap of the loaded catalog and its title index: ${(heap / 1e6).toFixed(1)} MB for a ${(text.length / 1e6).toFixed(1)} MB index; ${(heap / text.length).toFixed(2)}× (aim < 3×)${gc ? "" : " (run with --expose-gc for a steady figure)"}`,
);
console.log(`(rounds ${ROUNDS}, medians; spreads: fuzzy ${Math.min(...fuzzy).toFixed(0)}–${Math.max(...fuzzy).toFixed(0)}, peer ${Math.min(...peer).toFixed(0)}–${Math.max(...peer).toFixed(0)}, load ${Math.min(...load).toFixed(0)}–${Math.max(...load).toFixed(0)}, jq ${Math.min(...jq).toFixed(0)}–${Math.max(...jq).toFixed(0)} ms)`);
rmSync(work, { recursive: true, force: true });
void held;
