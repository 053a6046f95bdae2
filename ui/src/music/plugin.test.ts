import { describe, expect, it, vi } from "vitest";
import { pluginSwitch } from "../model/plugins";
import { musicPlayer } from "./player";
import { setMusicPlugin } from "./plugin";

describe("the Music switch", () => {
  it("off pauses the song at once, stores the key and tells the players; on plays nothing by itself", () => {
    const pause = vi.spyOn(musicPlayer(), "pausePlayback").mockImplementation(() => {});
    const heard: unknown[] = [];
    const h = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener("varnel:music-plugin", h);
    setMusicPlugin(false);
    expect(pause).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("varnel.plugins.music")).toBe("0");
    expect(pluginSwitch("music").get()).toBe(false);
    setMusicPlugin(true);
    expect(pause).toHaveBeenCalledTimes(1);
    expect(heard).toEqual([false, true]);
    window.removeEventListener("varnel:music-plugin", h);
  });
});
