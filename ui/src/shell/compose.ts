// The composition root: every feature's providers go into the registry
// here, once, before the first render.
import { AccountCard } from "../account";
import { collectionsService } from "../catalog";
import { DiscordCard } from "../discord";
import { flowRunner } from "../flows";
import type { Registry } from "../model/registry";
import { optimizerSettings } from "../optimize";
import { OrganizeCard } from "../organize";
import { hasBackend } from "../platform";
import { SidebarCard } from "../rail";
import { ShareCard } from "../share";
import { SharingCard } from "../sharing";
import { discoverDownloadsService, DownloadsCard, downloadControls, downloadQueueService, nextVolumeEndCard, planOverridesService, sourceServerService } from "../sources";
import { TranslateCard } from "../translate";

export function composeFeatures(r: Registry): void {
  r.provide("downloadQueue", downloadQueueService);
  r.provide("downloadControls", downloadControls);
  r.provide("discoverDownloads", discoverDownloadsService);
  r.provide("collections", collectionsService);
  r.provide("sourceServer", sourceServerService);
  r.provide("flowRunner", flowRunner);
  r.provide("optimizer", { settings: optimizerSettings });
  r.provide("planOverrides", planOverridesService);
  r.provide("readerEndCard", nextVolumeEndCard);
  // the features' places in the reader load with the reader's screen
  r.provide("readerTranslate", () => import("../translate/readerPart").then((m) => m.readerTranslate));
  r.provide("readerLearn", () => import("../learn/readerPart").then((m) => m.readerLearn));
  r.provide("readerNarrator", () => import("../narrator/readerPart").then((m) => m.readerNarrator));
  r.provide("readerTogether", () => import("../together/readerPart").then((m) => m.readerTogether));
  r.provide("settingsCards", {
    account: AccountCard,
    sidebar: SidebarCard,
    organize: OrganizeCard,
    downloads: DownloadsCard,
    // Translation needs a backend: the window or the loopback host.
    ...(hasBackend() ? { translate: TranslateCard } : {}),
    varnelshare: ShareCard,
    sharing: SharingCard,
    // Presence is the desktop program's: it needs the backend.
    ...(hasBackend() ? { discord: DiscordCard } : {}),
  });
  // the features' cards load with the Plugins screen
  r.provide("pluginCards", async () => {
    const [suwayomi, trelo, narrator, translate, learn, together, music, tracking] = await Promise.all([
      import("../sources/SuwayomiCard"),
      import("../catalog/pluginCard"),
      import("../narrator/pluginCard"),
      import("../translate/pluginCard"),
      import("../learn/pluginCard"),
      import("../together/pluginCard"),
      import("../music/pluginCard"),
      import("../tracking/pluginCard"),
    ]);
    return [
      { id: "suwayomi", Card: suwayomi.SuwayomiCard },
      { id: "mangatrelo", Card: trelo.MangaTreloCard },
      { id: "narrator", Card: narrator.NarratorPluginCard },
      { id: "translate", Card: translate.TranslatePluginCard },
      { id: "learn", Card: learn.LearnPluginCard },
      { id: "readtogether", Card: together.TogetherPluginCard },
      { id: "music", Card: music.MusicPluginCard },
      { id: "tracking", Card: tracking.TrackingPluginCard },
    ];
  });
}
