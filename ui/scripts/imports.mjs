// The interface's import directions. Folders of src/ form layers:
//   model       the records, settings keys and small stores every layer shares
//   platform    the host: commands, events, plug-ins (may use model)
//   components  shared widgets (may use model and platform)
//   features    every other folder: may use the layers above, and another
//               feature only through its index.ts, with no loop among features
//   shell       the composition root: may use anything; nothing uses it
// The reader reaches other features only through the registry's slots,
// filled by the shell, except the series it shows.
// Files directly in src/ (main.tsx, App.tsx) are roots like shell. A
// component file (.tsx) never calls `invoke`: it calls its feature's
// functions. Tests are not checked: they may reach into what they test.
//
//   node scripts/imports.mjs [SRC_DIR]   prints each problem, exits 1 if any
import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, normalize, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const LAYERS = { model: ["model"], platform: ["model", "platform"], components: ["model", "platform", "components"] };
const ROOTS = new Set(["shell", ""]);
const ONLY = { reader: ["series"] };

const IMPORT_FROM = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)["']([^"']+)["']/g;

// The relative imports of one source text.
export function importsOf(text) {
  const out = [];
  for (const m of text.matchAll(IMPORT_FROM)) if (m[1].startsWith(".")) out.push(m[1]);
  return out;
}

const folderOf = (file) => (file.includes("/") ? file.split("/")[0] : "");
// "library" (a folder's index) belongs to that folder; "App" to the root.
const targetFolder = (target, folders) => (folders.has(target) ? target : folderOf(target));

// files: Map of path under src/ ("library/store.ts") to its text.
// Returns one sentence per problem.
export function checkImports(files) {
  const problems = [];
  const edges = new Map(); // feature -> Set of features it uses
  const folders = new Set([...files.keys()].map(folderOf).filter(Boolean));
  for (const [file, text] of files) {
    if (/\.test\.tsx?$/.test(file) || /^(testSetup|testing)\.tsx?$/.test(file)) continue;
    const from = folderOf(file);
    if (file.endsWith(".tsx") && /import\s*\{[^}]*\binvoke\b[^}]*\}\s*from\s*["'][./]*platform["']/.test(text))
      problems.push(`${file} calls invoke: a component calls its feature's functions instead`);
    for (const source of importsOf(text)) {
      const target = normalize(join(dirname(file), source)).split(sep).join("/");
      if (target.startsWith("..")) {
        problems.push(`${file} imports ${source}, outside src/`);
        continue;
      }
      const to = targetFolder(target, folders);
      if (to === from || ROOTS.has(from)) continue;
      if (ROOTS.has(to)) {
        problems.push(`${file} imports ${source}: nothing may import the shell or the root`);
        continue;
      }
      if (from in LAYERS) {
        if (!LAYERS[from].includes(to)) problems.push(`${file} imports ${source}: ${from} may import only ${LAYERS[from].join(", ")}`);
        continue;
      }
      if (to in LAYERS) continue;
      if (from in ONLY && !ONLY[from].includes(to)) problems.push(`${file} imports ${source}: ${from} reaches features through the registry (it may import only ${ONLY[from].join(", ")})`);
      // feature to feature: only the other's index, and no loop
      const rest = target.slice(to.length);
      if (rest !== "" && rest !== "/index") problems.push(`${file} imports ${source}: use ${to}'s index, not its internals`);
      if (!edges.has(from)) edges.set(from, new Set());
      edges.get(from).add(to);
    }
  }
  for (const loop of loopsOf(edges)) problems.push(`features import each other in a loop: ${loop.join(" → ")}`);
  return problems;
}

// Each loop once, as a path that ends where it starts.
function loopsOf(edges) {
  const loops = [];
  const state = new Map(); // 1 on the path, 2 done
  const path = [];
  const visit = (n) => {
    state.set(n, 1);
    path.push(n);
    for (const m of [...(edges.get(n) ?? [])].sort()) {
      if (state.get(m) === 1) loops.push([...path.slice(path.indexOf(m)), m]);
      else if (!state.has(m)) visit(m);
    }
    path.pop();
    state.set(n, 2);
  };
  for (const n of [...edges.keys()].sort()) if (!state.has(n)) visit(n);
  return loops;
}

function readTree(dir) {
  const files = new Map();
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (/\.(ts|tsx)$/.test(name)) files.set(relative(dir, p).split(sep).join("/"), readFileSync(p, "utf8"));
    }
  };
  walk(dir);
  return files;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src");
  const problems = checkImports(readTree(dir));
  for (const p of problems) console.error(p);
  if (problems.length) {
    console.error(`${problems.length} import ${problems.length === 1 ? "problem" : "problems"}`);
    process.exit(1);
  }
}
