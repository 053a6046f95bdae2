// The player while the Music plug-in is on: the start-up load once, the
// phone bridge, the floating player and the video tile.
import { useEffect } from "react";
import { hasBackend } from "../platform";
import { pluginSwitch } from "../model/plugins";
import { useStore } from "../model/store";
import { startPhoneBridge } from "./bridge";
import { FloatingPlayer, TitleBarMusic, useDock, VideoTile } from "./MusicDock";
import { musicPlayer } from "./player";

declare global {
  interface Window {
    // Test builds: the end-to-end tests drive and read the player.
    __varnelMusic?: ReturnType<typeof musicPlayer>;
  }
}

export function useMusicOn(): boolean {
  return useStore(pluginSwitch("music"));
}

export function MusicRoot({ readerFullscreen }: { readerFullscreen: boolean }) {
  const on = useMusicOn();
  const [dock, setDock] = useDock();
  useEffect(() => {
    if (on) void musicPlayer().startup();
  }, [on]);
  useEffect(() => {
    if (import.meta.env.MODE !== "production") window.__varnelMusic = musicPlayer();
  }, []);
  // The phone sees null while the plug-in is off, so the bridge runs always.
  useEffect(() => (hasBackend() ? startPhoneBridge(musicPlayer()) : undefined), []);
  if (!on) return null;
  return (
    <>
      <FloatingPlayer dock={dock} setDock={setDock} hidden={readerFullscreen} />
      <VideoTile />
    </>
  );
}

export function TitleBarSlot() {
  const on = useMusicOn();
  const [dock, setDock] = useDock();
  return on ? <TitleBarMusic dock={dock} setDock={setDock} /> : null;
}
