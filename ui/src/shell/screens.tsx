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

function lazyScreen(view: PaneView) {
  const load = screenLoaders[view];
  if (!load) return null;
  let c = cache.get(view);
  if (!c) {
    c = lazy(load);
    cache.set(view, c);
  }
  return c;
}

// Loads every screen's code (idle preloading).
export function preloadScreens(): void {
  for (const load of Object.values(screenLoaders)) load?.().catch(() => {});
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
