// The composition root: every feature's providers go into the registry
// here, once, before the first render.
import { collectionsService } from "../catalog";
import { flowRunner } from "../flows";
import type { Registry } from "../model/registry";
import { optimizerSettings } from "../optimize";
import { discoverDownloadsService, downloadControls, downloadQueueService, nextVolumeEndCard, sourceServerService } from "../sources";

export function composeFeatures(r: Registry): void {
  r.provide("downloadQueue", downloadQueueService);
  r.provide("downloadControls", downloadControls);
  r.provide("discoverDownloads", discoverDownloadsService);
  r.provide("collections", collectionsService);
  r.provide("sourceServer", sourceServerService);
  r.provide("flowRunner", flowRunner);
  r.provide("optimizer", { settings: optimizerSettings });
  r.provide("readerEndCard", nextVolumeEndCard);
}
