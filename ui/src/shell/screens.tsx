// Screens load on demand. A view whose screen has not landed yet shows an
// empty pane. Each screen module default-exports a component taking
// ScreenProps; add its loader here.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from "react";
import { Spinner } from "../components/Spinner";
import EmptyScreen from "./EmptyScreen";
import type { ScreenProps } from "../model/context";
import type { PaneView } from "../model/views";

export type ScreenLoader = () => Promise<{ default: ComponentType<ScreenProps> }>;

export const screenLoaders: Partial<Record<PaneView, ScreenLoader>> = {
  library: () => import("../library/LibraryScreen"),
  settings: () => import("../settings/SettingsScreen"),
  series: () => import("../series/SeriesScreen"),
  reader: () => import("../reader/ReaderScreen"),
  organize: () => import("../organize/OrganizeScreen"),
  optimize: () => import("../optimize/OptimizeScreen"),
  duplicates: () => import("../duplicates/DuplicatesScreen"),
  flows: () => import("../flows/FlowsScreen"),
  pages: () => import("../pages/PagesScreen"),
  share: () => import("../share/ShareScreen"),
  plugins: () => import("../plugins/PluginsScreen"),
  downloads: () => import("../sources/DownloadsScreen"),
  collections: () => import("../catalog/CollectionsScreen"),
  requests: () => import("../community/RequestsScreen"),
  profile: () => import("../community/ProfileScreen"),
  social: () => import("../community/SocialScreen"),
  user: () => import("../community/UserScreen"),
  discover: () => import("../catalog/DiscoverScreen"),
};

const cache = new Map<PaneView, LazyExoticComponent<ComponentType<ScreenProps>>>();
const loading = new Map<PaneView, ReturnType<ScreenLoader>>();
const loaded = new Map<PaneView, { default: ComponentType<ScreenProps> }>();

function loadScreen(view: PaneView, load: ScreenLoader) {
  let p = loading.get(view);
  if (!p) {
    p = load().then(
      (m) => {
        loaded.set(view, m);
        return m;
      },
      (e: unknown) => {
        loading.delete(view);
        throw e;
      },
    );
    loading.set(view, p);
  }
  return p;
}

// Starts loading one view's screen code (the pointer is on its button).
export function preloadScreen(view: PaneView): void {
  const load = screenLoaders[view];
  if (load && !loaded.has(view)) loadScreen(view, load).catch(() => {});
}

function lazyScreen(view: PaneView) {
  const load = screenLoaders[view];
  if (!load) return null;
  let c = cache.get(view);
  if (!c) {
    // Code already loaded is handed over at once: a promise would suspend the
    // first render and keep the spinner up for React's fallback delay.
    c = lazy(() => {
      const m = loaded.get(view);
      return m ? ({ then: (ok: (v: typeof m) => void) => ok(m) } as Promise<typeof m>) : loadScreen(view, load);
    });
    cache.set(view, c);
  }
  return c;
}

// Loads every screen's code (idle preloading).
export function preloadScreens(): void {
  for (const [view, load] of Object.entries(screenLoaders)) if (load) loadScreen(view as PaneView, load).catch(() => {});
}

export function Screen(props: ScreenProps) {
  const C = lazyScreen(props.view);
  if (!C) return <EmptyScreen {...props} />;
  return (
    <Suspense fallback={<Spinner />}>
      <C {...props} />
    </Suspense>
  );
}
