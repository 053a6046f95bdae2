// The plug-in switches: one local-storage key each, read once at start into
// a store that the rest of the interface reads; every change writes the key.
// Manga Trelo's key is also re-read on every "varnel:mangatrelo" event, which
// each write (and removal) of it sends.
import { music, narrator, translation } from "./keys";
import { readRaw, switchSetting, writeRaw } from "./settings";
import { createStore, type ReadStore, type Store } from "./store";
import { onWindowEvent, sendWindowEvent, WindowEvents } from "./windowEvents";

export type PluginId = "mangatrelo" | "narrator" | "translate" | "learn" | "readtogether" | "music" | "tracking";

const MANGATRELO = "varnel.plugin.mangatrelo";

export const pluginKeys = {
  mangatrelo: switchSetting(MANGATRELO, false),
  narrator: narrator.plugin,
  translate: translation.feature,
  learn: switchSetting("varnel.plugins.learn", true),
  readtogether: switchSetting("varnel.plugins.readtogether", true),
  music: music.plugin,
  tracking: switchSetting("varnel.plugins.tracking", true),
} satisfies Record<PluginId, { key: string; get(): boolean; set(on: boolean): void }>;

export const PLUGIN_IDS = Object.keys(pluginKeys) as PluginId[];

// Manga Trelo is on only for exactly "1"; the others are on unless exactly "0".
export function readSwitch(id: PluginId): boolean {
  const raw = readRaw(pluginKeys[id].key);
  return id === "mangatrelo" ? raw === "1" : raw !== "0";
}

const stores = Object.fromEntries(PLUGIN_IDS.map((id) => [id, createStore(readSwitch(id))])) as Record<PluginId, Store<boolean>>;

export function pluginSwitch(id: PluginId): ReadStore<boolean> {
  return stores[id];
}

export function setPluginSwitch(id: PluginId, on: boolean): void {
  pluginKeys[id].set(on);
  stores[id].set(on);
  if (id === "mangatrelo") sendWindowEvent(WindowEvents.mangatrelo);
}

// Signing in turns the watch on unless the user chose otherwise.
export function mangaTreloAtSignIn(): void {
  if (readRaw(MANGATRELO) !== null) return;
  writeRaw(MANGATRELO, "1");
  stores.mangatrelo.set(readSwitch("mangatrelo"));
  sendWindowEvent(WindowEvents.mangatrelo);
}

// Signed out, the watch is off until the next sign-in.
export function mangaTreloAtSignOut(): void {
  writeRaw(MANGATRELO, null);
  stores.mangatrelo.set(false);
  sendWindowEvent(WindowEvents.mangatrelo);
}

if (typeof window !== "undefined") {
  onWindowEvent(WindowEvents.mangatrelo, () => stores.mangatrelo.set(readSwitch("mangatrelo")));
  onWindowEvent(WindowEvents.signout, mangaTreloAtSignOut);
}

// tests only: the stores as a fresh start would read them
export function rereadPluginSwitchesForTesting(): void {
  for (const id of PLUGIN_IDS) stores[id].set(readSwitch(id));
}
