import { beforeEach, describe, expect, it } from "vitest";
import { freshViews, freshWhenShown, initFreshFeatures, isFeatureFresh, markViewSeen } from "./fresh";

beforeEach(() => localStorage.clear());

describe("fresh features", () => {
  it("an existing user upgrading sees new dots until each view is opened", () => {
    localStorage.setItem("varnel.onboarding.done", "1");
    initFreshFeatures();
    expect([...freshViews()].sort()).toEqual(["plugins", "requests", "settings", "share", "social"]);
    markViewSeen("settings");
    markViewSeen("library");
    expect(freshViews().has("settings")).toBe(false);
    expect(isFeatureFresh("theme-font")).toBe(false);
    expect(isFeatureFresh("plugin-music")).toBe(true);
    // a second start keeps what was seen
    initFreshFeatures();
    expect(freshViews().has("settings")).toBe(false);
  });

  it("a new user sees none", () => {
    initFreshFeatures();
    expect(freshViews().size).toBe(0);
    expect(isFeatureFresh("share")).toBe(false);
    expect(isFeatureFresh("unknown-feature")).toBe(false);
  });

  it("marks of a view stay while it is shown, for screens that mount after it was marked seen", async () => {
    localStorage.setItem("varnel.onboarding.done", "1");
    initFreshFeatures();
    markViewSeen("settings");
    await Promise.resolve();
    expect(isFeatureFresh("theme-background")).toBe(false);
    expect(freshWhenShown("theme-background")).toBe(true);
    markViewSeen("library"); // settings and library side by side
    markViewSeen("settings");
    await Promise.resolve();
    expect(freshWhenShown("theme-background")).toBe(true);
    markViewSeen("library"); // settings closed
    await Promise.resolve();
    expect(freshWhenShown("theme-background")).toBe(false);
    markViewSeen("settings"); // opened again: already seen
    await Promise.resolve();
    expect(freshWhenShown("theme-background")).toBe(false);
  });
});
