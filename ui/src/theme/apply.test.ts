import { beforeEach, describe, expect, it } from "vitest";
import { applyAccessibility, applyTheme, resolveTheme } from "./apply";

describe("theme resolution", () => {
  const pair = { light: "pink", dark: "blue" };
  it.each([
    [null, true, "blue"],
    [null, false, "pink"],
    ["auto", false, "pink"],
    ["light", true, "light"],
    ["custom", true, "custom"],
    ["saved:gone1234", true, "dark"],
    ["saved:gone1234", false, "light"],
    ["neon", false, "dark"],
  ] as const)("stored %s, system dark %s -> %s", (stored, dark, want) => {
    expect(resolveTheme(stored, dark, pair)).toBe(want);
  });

  it("a saved theme that exists is shown as custom", () => {
    expect(resolveTheme("saved:abc", true, pair, (id) => id === "abc")).toBe("custom");
    expect(resolveTheme("auto", true, { light: "light", dark: "saved:abc" }, (id) => id === "abc")).toBe("custom");
  });
});

describe("applying", () => {
  beforeEach(() => {
    localStorage.clear();
    document.body.innerHTML = '<div id="root"></div>';
  });

  it("sets the theme attribute, font and accessibility classes (zoom is checked in a real browser)", () => {
    localStorage.setItem("varnel.theme", "blue");
    localStorage.setItem("varnel.theme.font", "mono");
    localStorage.setItem("varnel.a11y.uiScale", "120");
    localStorage.setItem("varnel.a11y.reduceMotion", "1");
    localStorage.setItem("varnel.a11y.contrast", "1");
    applyTheme();
    applyAccessibility();
    const root = document.documentElement;
    expect(root.dataset.theme).toBe("blue");
    expect(root.style.getPropertyValue("--font-ui")).toContain("JetBrains Mono");
    expect(root.classList.contains("reduce-motion")).toBe(true);
    expect(root.classList.contains("high-contrast")).toBe(true);
    localStorage.setItem("varnel.a11y.uiScale", "100");
    localStorage.setItem("varnel.a11y.reduceMotion", "0");
    localStorage.removeItem("varnel.a11y.contrast");
    applyAccessibility();
    expect(root.classList.contains("reduce-motion")).toBe(false);
    expect(root.classList.contains("high-contrast")).toBe(false);
  });
});
