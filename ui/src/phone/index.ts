// The phone bridge as the shell starts it, and what other features use.
import { deleteDuplicatePages, optimizeImages, organizeByPlan, organizeSeries, scanSeriesDuplicates, stopTool } from "../jobs";
import { libraryRoots } from "../library";
import { activityLog, addActivity, onActivityChange } from "../model/keys";
import { libraryList } from "../model/library";
import { listen } from "../platform";
import { catalogEntries, organizeFormat, organizeTemplate } from "../organize";
import { createPhoneBridge } from "./bridge";
import { phoneClient } from "./client";
import { registry } from "../model/registry";
import type { PhoneNeighbours } from "./jobs";
import { linkSources, pendingTasks } from "./settings";

export { organizableTitles } from "./bridge";
export type { ReaderPort, ShellPort } from "./remote";

// Tools log their runs here.
export function logActivity(kind: string, title: string, detail = ""): void {
  addActivity({ kind, title, detail });
}

// The bridge's neighbours, from the registry at each use.
export const phoneSeams: PhoneNeighbours = {
  savedFlows: () => registry.get("flowRunner")?.saved() ?? [],
  get flowRunner() {
    return registry.get("flowRunner") ?? null;
  },
  optimizerSettings: () => registry.get("optimizer")?.settings() ?? null,
  get sourceServer() {
    return registry.get("sourceServer") ?? null;
  },
  get downloadControls() {
    return registry.get("downloadControls") ?? null;
  },
};

export const phoneBridge = createPhoneBridge({
  client: phoneClient,
  listen,
  entries: libraryList.entries,
  subscribeLibrary: libraryList.subscribe,
  roots: libraryRoots,
  catalog: catalogEntries,
  organizeDefaults: () => ({ format: organizeFormat.get(), nameTemplate: organizeTemplate.get() }),
  tools: {
    organizeByPlan,
    organizeSeries,
    optimizeImages,
    cancelOptimize: () => stopTool("optimize"),
    scanSeriesDuplicates,
    cancelDedup: () => stopTool("dedup"),
    deleteDuplicatePages,
  },
  seams: phoneSeams,
  logActivity,
  activity: { get: activityLog.get, subscribe: onActivityChange },
  linkSources,
  pending: pendingTasks,
  now: () => Date.now(),
});
