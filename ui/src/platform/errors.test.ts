import { describe, expect, it } from "vitest";
import { CommandError, reachText } from "./errors";

describe("reachText", () => {
  it.each([
    [new CommandError("suwayomi_install_and_start", "Could not resolve host: api.github.com"), "Couldn't reach GitHub. Check your connection and try again."],
    [new Error("Failed to connect to 127.0.0.1 port 4567: Connection refused"), "Couldn't reach GitHub. Check your connection and try again."],
    [new TypeError("Failed to fetch"), "Couldn't reach GitHub. Check your connection and try again."],
    [new Error("The release has no sha256 digest."), "The release has no sha256 digest."],
    ["HTTP 503", "HTTP 503"],
  ])("%s", (err, want) => {
    expect(reachText(err, "GitHub")).toBe(want);
  });
});
