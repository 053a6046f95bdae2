// The Music plug-in switch as the player and the Plugins screen use it.
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import { useStore } from "../model/store";
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { musicPlayer } from "./player";

export function useMusicPlugin(): [boolean, (v: boolean) => void] {
  return [useStore(pluginSwitch("music")), setMusicPlugin];
}

// Off pauses the song at once; the players go with the switch.
export function setMusicPlugin(v: boolean): void {
  setPluginSwitch("music", v);
  if (!v) musicPlayer().pausePlayback();
  sendWindowEvent(WindowEvents.musicPlugin, v);
}
