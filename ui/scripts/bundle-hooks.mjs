// Fails when a built interface carries a test hook: any `__varnel…` name but
// `__varnelEmit`, through which the desktop window delivers backend events.
//   node scripts/bundle-hooks.mjs DIST_DIR
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export function hooksIn(text) {
  return [...new Set(text.match(/__varnel\w*/g) ?? [])].filter((name) => name !== "__varnelEmit");
}

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? files(p) : /\.(js|mjs|html)$/.test(name) ? [p] : [];
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  if (!dir) {
    console.error("usage: node scripts/bundle-hooks.mjs DIST_DIR");
    process.exit(2);
  }
  let found = 0;
  for (const f of files(dir)) {
    const names = hooksIn(readFileSync(f, "utf8"));
    if (names.length) console.error(`${f}: test hooks in a production build: ${names.join(", ")}`);
    found += names.length;
  }
  process.exit(found ? 1 : 0);
}
