// Fresh-feature marks: which views present something the user has not seen.
import { changeCounter } from "./changeCounter";
import { newSeen, onboardingDone } from "../model/keys";

export const FRESH_FEATURES: Record<string, string> = {
  share: "share",
  "plugin-learn": "plugins",
  "theme-builder": "settings",
  "theme-font": "settings",
  "theme-background": "settings",
  "cover-colours": "settings",
  contribute: "requests",
  "plugin-music": "plugins",
  social: "social",
  "plugin-tracking": "plugins",
};

const changed = changeCounter();

// First start of this version: nothing is new to someone who has not
// finished the tour; everything is new to an existing user.
export function initFreshFeatures(): void {
  if (newSeen.get() !== null) return;
  newSeen.set(onboardingDone.get() ? [] : Object.keys(FRESH_FEATURES));
}

function seen(): Set<string> {
  return new Set(newSeen.get() ?? []);
}

export function isFeatureFresh(id: string): boolean {
  return id in FRESH_FEATURES && !seen().has(id);
}

// Ids that were still new when their view was shown, kept while that view
// stays shown, so marks in a screen that mounts a moment later still show.
const shownFresh = new Set<string>();
let shownNow: Set<string> | null = null;

function noteShown(view: string) {
  if (!shownNow) {
    const views = (shownNow = new Set());
    queueMicrotask(() => {
      shownNow = null;
      for (const id of [...shownFresh]) if (!views.has(FRESH_FEATURES[id])) shownFresh.delete(id);
    });
  }
  shownNow.add(view);
}

export function freshWhenShown(id: string): boolean {
  return isFeatureFresh(id) || shownFresh.has(id);
}

export function markViewSeen(view: string): void {
  noteShown(view);
  const s = seen();
  const before = s.size;
  for (const [id, v] of Object.entries(FRESH_FEATURES))
    if (v === view && !s.has(id)) {
      s.add(id);
      shownFresh.add(id);
    }
  if (s.size === before) return;
  newSeen.set([...s]);
  changed.bump();
}

// Other reasons a view is fresh (a plug-in's release notes), asked on every
// redraw of the marks; `notifyFreshChanged` redraws them.
const extraSources = new Set<() => string | null>();
export function addFreshSource(fn: () => string | null): () => void {
  extraSources.add(fn);
  changed.bump();
  return () => {
    extraSources.delete(fn);
    changed.bump();
  };
}

export function notifyFreshChanged(): void {
  changed.bump();
}

export function freshViews(): Set<string> {
  const s = seen();
  const views = new Set(Object.entries(FRESH_FEATURES).filter(([id]) => !s.has(id)).map(([, v]) => v));
  for (const fn of extraSources) {
    const v = fn();
    if (v) views.add(v);
  }
  return views;
}

export function useFreshViews(): Set<string> {
  changed.use();
  return freshViews();
}
