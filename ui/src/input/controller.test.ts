import { beforeEach, describe, expect, it } from "vitest";
import {
  assignGamepadButton, B, controllerKind, controllerName, controllerNavHint, defaultBindings, gamepadBindings,
  readerControllerHint, resetGamepadBindings, unassignGamepadButton, bindingsStore,
} from "./controller";

describe("controllers", () => {
  it.each([
    ["Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)", "xbox", "Xbox Wireless Controller"],
    ["45e-28e-Microsoft X-Box 360 pad", "xbox", "Microsoft X-Box 360 pad"],
    ["54c-ce6-Wireless Controller", "playstation", "Wireless Controller"],
    ["Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 09cc)", "playstation", "Wireless Controller"],
    ["DualSense Wireless Controller", "playstation", "DualSense Wireless Controller"],
    ["Joy-Con (L/R)", "nintendo", "Joy-Con (L/R)"],
    ["57e-2009-Pro Controller", "nintendo", "Pro Controller"],
    ["Generic USB Joystick", "generic", "Generic USB Joystick"],
    ["(Vendor: 1234 Product: 5678)", "generic", "Game controller"],
  ])("%s", (id, kind, name) => {
    expect(controllerKind(id)).toBe(kind);
    expect(controllerName(id)).toBe(name);
  });

  it("writes the hints with the kind's button names", () => {
    expect(controllerNavHint("playstation")).toBe("D-pad move · ✕ select · ○ back · L1 / R1 sections");
    expect(readerControllerHint("xbox", defaultBindings())).toBe(
      "A/→/RB next page · B/←/LB back · ↑↓ scroll · LT / RT chapter · X auto-turn · Y fullscreen",
    );
    const b = defaultBindings();
    b.autoTurn = [];
    b.prevChapter = [];
    expect(readerControllerHint("nintendo", b)).toBe("B/→/R next page · A/←/L back · ↑↓ scroll · ZR chapter · X fullscreen");
  });
});

describe("binding store", () => {
  beforeEach(() => localStorage.clear());
  it("assigns a button to one action only, unassigns, resets and cleans bad entries", () => {
    const seen: number[][] = [];
    const off = bindingsStore.subscribe(() => seen.push(bindingsStore.get().scrollDown));
    assignGamepadButton("scrollDown", B.RB);
    expect(gamepadBindings().nextPage).toEqual([B.A, B.RIGHT]);
    expect(gamepadBindings().scrollDown).toEqual([B.DOWN, B.RB]);
    unassignGamepadButton("scrollDown", B.DOWN);
    expect(gamepadBindings().scrollDown).toEqual([B.RB]);
    resetGamepadBindings();
    expect(gamepadBindings()).toEqual(defaultBindings());
    expect(seen).toEqual([[B.DOWN, B.RB], [B.RB], [B.DOWN]]);
    off();
    localStorage.setItem("varnel.gamepad.bindings", JSON.stringify({ nextPage: [40], exit: [2], fullscreen: "x" }));
    expect(gamepadBindings().nextPage).toEqual(defaultBindings().nextPage);
    expect(gamepadBindings().exit).toEqual([2]);
    expect(gamepadBindings().fullscreen).toEqual([B.Y]);
  });
});
