// Reads an OPDS 1 feed with r2-opds-js, an OPDS parser of its own, and
// prints each entry's links as JSON lines: {"title", "links": [{rel, href, type}]}.
// Usage: node read_feed.js FEED.xml MODULES_DIR
const path = require("path");
const fs = require("fs");
const modules = process.argv[3];
const load = (name) => require(require.resolve(name, { paths: [modules] }));
const base = (pkg, rest) => load(path.join(pkg, "dist/es6-es2015/src", rest));

base("r2-shared-js", "init-globals").initGlobalConverters_GENERIC();
base("r2-opds-js", "opds/init-globals").initGlobalConverters_OPDS();
const { OPDS } = base("r2-opds-js", "opds/opds1/opds");
const { XML } = base("r2-utils-js", "_utils/xml-js-mapper");
const { DOMParser } = load("@xmldom/xmldom");

const doc = new DOMParser().parseFromString(fs.readFileSync(process.argv[2], "utf8"), "application/xml");
const feed = XML.deserialize(doc, OPDS);
for (const entry of feed.Entries || []) {
  const links = (entry.Links || []).map((l) => ({ rel: l.Rel, href: l.Href, type: l.Type }));
  console.log(JSON.stringify({ title: entry.Title, links }));
}
