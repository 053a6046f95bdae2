import { describe, expect, it } from "vitest";
import { mergeRegistration, type Registration } from "./settings";

const none: Registration = { anilistClientId: "", malClientId: "", shikimoriClientId: "", shikimoriClientSecret: "", kitsuClientId: "", kitsuClientSecret: "" };
const local = { anilistClientId: "54321", malClientId: "local-mal", shikimoriClientId: "local-sh", shikimoriClientSecret: "local-sh-secret", kitsuClientId: "local-k", kitsuClientSecret: "local-k-secret" };

describe("mergeRegistration", () => {
  it.each([
    ["an empty build takes every local value", none, local, local],
    ["the build's values win site by site", { ...none, anilistClientId: "12345", kitsuClientId: "build-k", kitsuClientSecret: "build-k-secret" }, local, { ...local, anilistClientId: "12345", kitsuClientId: "build-k", kitsuClientSecret: "build-k-secret" }],
    // A build id never pairs with a local secret.
    ["a build id without its secret keeps the pair from the build", { ...none, shikimoriClientId: "build-sh" }, local, { ...local, shikimoriClientId: "build-sh", shikimoriClientSecret: "" }],
    ["no local file leaves the build alone", { ...none, malClientId: "build-mal" }, {}, { ...none, malClientId: "build-mal" }],
    ["values that are not text are dropped", none, { malClientId: 7, kitsuClientId: null }, none],
  ])("%s", (_what, build, given, want) => {
    expect(mergeRegistration(build, given)).toEqual(want);
  });
});
