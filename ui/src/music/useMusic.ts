import { useSyncExternalStore } from "react";
import { musicPlayer, type MusicState } from "./player";

export function useMusic(): MusicState {
  const p = musicPlayer();
  return useSyncExternalStore(p.subscribe, p.snapshot, p.snapshot);
}
