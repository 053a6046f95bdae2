// The tracking room: the store, its wiring to the library, the catalog and
// the shell's deep links, and its views.
import { catalogState, collectionsModel, enrichLibrary } from "../catalog";
import { libraryList } from "../model/library";
import { shellHooks } from "../model/hooks";
import { trackingStore, setTrackingOrigins } from "./instance";
import { trackingOrigins, trackingRegistration } from "./settings";

export { SITE_ORDER, type SiteId, type TrackerClient } from "./contract";
export { makeClients, provideTrackingStore, trackingStore, useTracking } from "./instance";
export { SeriesPills } from "./SeriesPills";
export { TrackerManager, TrackerMark, TrackingNote } from "./TrackingCard";
export { syncFor, TrackingSync, type ImportPlan, type SendPreview, type SendRow, type SyncProgress } from "./sync";
export { PUBLICATION_LABELS, trackedSeries, trackingMenuLine, TrackingSheet } from "./TrackingSheet";
export { TrackerMatchDialog } from "./TrackerMatchDialog";
export { TrackingStore, type LibrarySeries, type SeriesLink, type SiteState, type TrackingSnapshot } from "./store";

// Once, when the main view starts.
export async function startTracking(): Promise<() => void> {
  const [origins, registration] = await Promise.all([trackingOrigins(), trackingRegistration()]);
  setTrackingOrigins(origins, registration);
  const s = trackingStore();
  await s.loadAuth();
  const feed = () => s.setTrackedLibrary(enrichLibrary(libraryList.entries(), catalogState().catalog()));
  feed();
  s.setCatalogEntries(catalogState().catalog());
  const unEntries = catalogState().subscribe(() => s.setCatalogEntries(catalogState().catalog()));
  s.setCollectionsAdapter({
    data: () => collectionsModel().collectionsData(),
    apply: (status, lists) => collectionsModel().importBulk(status, lists),
  });
  const unLib = libraryList.subscribe(feed);
  const unCat = catalogState().subscribe(feed);
  shellHooks.deepLink = (url) => s.handleDeepLink(url);
  const stop = s.start();
  return () => {
    stop();
    unLib();
    unCat();
    unEntries();
    s.setCollectionsAdapter(null);
    shellHooks.deepLink = null;
  };
}
export { STATUS_LABELS } from "./contract";
