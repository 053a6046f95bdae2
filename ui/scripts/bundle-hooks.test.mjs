import { describe, expect, it } from "vitest";
import { hooksIn } from "./bundle-hooks.mjs";

describe("test hooks in a built bundle", () => {
  it.each([
    ['window.__varnelEmit=(e,p)=>{}', []],
    ['window.__varnel={host:a,invoke:b}', ["__varnel"]],
    ['w.__varnelShell={shell:()=>s};w.__varnelReader=r;w.__varnelShell.x', ["__varnelShell", "__varnelReader"]],
    ['const varnel = 1', []],
  ])("%s", (text, want) => {
    expect(hooksIn(text)).toEqual(want);
  });
});
