import { beforeEach, describe, expect, it } from "vitest";
import { mangaTreloAtSignIn, pluginSwitch, readSwitch, rereadPluginSwitchesForTesting, setPluginSwitch, type PluginId } from "./plugins";

beforeEach(() => {
  localStorage.clear();
  rereadPluginSwitchesForTesting();
});

describe("plug-in switches", () => {
  it.each<[PluginId, string, string | null, boolean]>([
    ["mangatrelo", "varnel.plugin.mangatrelo", null, false],
    ["mangatrelo", "varnel.plugin.mangatrelo", "yes", false],
    ["mangatrelo", "varnel.plugin.mangatrelo", "1", true],
    ["narrator", "varnel.plugins.narrator", null, true],
    ["translate", "varnel.plugins.translate", null, true],
    ["learn", "varnel.plugins.learn", null, true],
    ["readtogether", "varnel.plugins.readtogether", null, true],
    ["music", "varnel.plugins.music", null, true],
    ["tracking", "varnel.plugins.tracking", null, true],
    ["translate", "varnel.plugins.translate", "0", false],
    ["learn", "varnel.plugins.learn", "off", true],
  ])("%s with %s = %s reads %s", (id, key, value, on) => {
    if (value !== null) localStorage.setItem(key, value);
    expect(readSwitch(id)).toBe(on);
  });

  it("a write keeps the key and only Manga Trelo's fires its event", () => {
    const events: string[] = [];
    const h = () => events.push("trelo");
    window.addEventListener("varnel:mangatrelo", h);
    setPluginSwitch("translate", false);
    expect(localStorage.getItem("varnel.plugins.translate")).toBe("0");
    expect(pluginSwitch("translate").get()).toBe(false);
    expect(events).toEqual([]);
    setPluginSwitch("mangatrelo", true);
    expect(localStorage.getItem("varnel.plugin.mangatrelo")).toBe("1");
    expect(events).toEqual(["trelo"]);
    window.removeEventListener("varnel:mangatrelo", h);
  });

  it("sign-in turns Manga Trelo on when absent, an explicit 0 stays, sign-out removes the key", () => {
    mangaTreloAtSignIn();
    expect(pluginSwitch("mangatrelo").get()).toBe(true);
    setPluginSwitch("mangatrelo", false);
    mangaTreloAtSignIn();
    expect(localStorage.getItem("varnel.plugin.mangatrelo")).toBe("0");
    expect(pluginSwitch("mangatrelo").get()).toBe(false);
    window.dispatchEvent(new CustomEvent("varnel:signout"));
    expect(localStorage.getItem("varnel.plugin.mangatrelo")).toBeNull();
    mangaTreloAtSignIn();
    expect(pluginSwitch("mangatrelo").get()).toBe(true);
  });

  it("another holder's write reaches the state through the event", () => {
    localStorage.setItem("varnel.plugin.mangatrelo", "1");
    window.dispatchEvent(new CustomEvent("varnel:mangatrelo"));
    expect(pluginSwitch("mangatrelo").get()).toBe(true);
  });
});
