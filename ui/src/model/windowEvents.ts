// Window events through which the interface's modules tell each other about
// changes. Every module sends and hears them through these helpers.
export const WindowEvents = {
  progressChanged: "varnel:progress-changed",
  progressSynced: "varnel:progress-synced",
  readingLogged: "varnel:reading-logged",
  settingsSynced: "varnel:settings-synced",
  signout: "varnel:signout",
  authLoaded: "kestova:loaded",
  authError: "kestova:error",
  railLayout: "varnel:rail-layout",
  railCustomize: "varnel:rail-customize",
  railToggle: "varnel:rail-toggle",
  railState: "varnel:rail-state",
  sysMeterChanged: "varnel:sys-meter-changed",
  coverColours: "varnel:cover-colours",
  notifications: "varnel:notifications",
  news: "varnel:news",
  catalogPlans: "varnel:catalog-plans",
  planOverride: "varnel:planoverride",
  sourcePin: "varnel:sourcepin",
  downloadsLogged: "varnel:downloads-logged",
  usageChanged: "varnel:usage-changed",
  musicDockChanged: "varnel:music-dock-changed",
  musicPlugin: "varnel:music-plugin",
  discordChanged: "varnel:discord-changed",
  mangatrelo: "varnel:mangatrelo",
} as const;

export type WindowEventName = (typeof WindowEvents)[keyof typeof WindowEvents];

export function sendWindowEvent(name: WindowEventName, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function onWindowEvent(name: WindowEventName, fn: (detail: unknown) => void): () => void {
  const h = (e: Event) => fn((e as CustomEvent).detail);
  window.addEventListener(name, h);
  return () => window.removeEventListener(name, h);
}
