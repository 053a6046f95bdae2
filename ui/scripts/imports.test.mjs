import { describe, expect, it } from "vitest";
import { checkImports } from "./imports.mjs";

const tree = (files) => new Map(Object.entries(files));
const base = {
  "model/series.ts": "export {}",
  "platform/index.ts": 'import type { A } from "../model/series";',
  "components/Button.tsx": 'import { x } from "../model/series";\nimport { hostKind } from "../platform";',
  "library/index.ts": 'export { a } from "./store";',
  "library/store.ts": 'import { invoke } from "../platform";',
  "series/index.ts": 'export { b } from "./data";',
  "series/data.ts": 'import { a } from "../library";',
  "reader/Screen.tsx": 'import { b } from "../series";\nimport { registry } from "../model/registry";',
  "shell/App.tsx": 'import("../library/LibraryScreen");\nimport { b } from "../series/data";',
  "main.tsx": 'import { App } from "./shell/App";',
};

describe("import directions", () => {
  it("passes a tree that keeps them", () => {
    expect(checkImports(tree(base))).toEqual([]);
  });

  it.each([
    ["a planted loop between features", { "library/store.ts": 'import { b } from "../series";' }, "features import each other in a loop: library → series → library"],
    ["a loop through a lazy import", { "library/store.ts": 'const m = import("../series");' }, "features import each other in a loop: library → series → library"],
    ["a reach into another feature", { "series/data.ts": 'import { a } from "../library/store";' }, "series/data.ts imports ../library/store: use library's index, not its internals"],
    ["components importing a feature", { "components/Button.tsx": 'import { a } from "../library";' }, "components/Button.tsx imports ../library: components may import only model, platform, components"],
    ["model importing the platform", { "model/series.ts": 'import { invoke } from "../platform";' }, "model/series.ts imports ../platform: model may import only model"],
    ["a feature importing the shell", { "series/data.ts": 'import { x } from "../shell/App";' }, "series/data.ts imports ../shell/App: nothing may import the shell or the root"],
    ["the reader importing a feature", { "reader/Screen.tsx": 'import { a } from "../library";' }, "reader/Screen.tsx imports ../library: reader reaches features through the registry (it may import only series)"],
    ["a component calling invoke", { "library/Grid.tsx": 'import { hostKind, invoke } from "../platform";' }, "library/Grid.tsx calls invoke: a component calls its feature's functions instead"],
  ])("reports %s", (_, change, problem) => {
    expect(checkImports(tree({ ...base, ...change }))).toContain(problem);
  });

  it("does not check tests", () => {
    expect(checkImports(tree({ ...base, "series/data.test.ts": 'import { a } from "../library/store";' }))).toEqual([]);
  });
});
