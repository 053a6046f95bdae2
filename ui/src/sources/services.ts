// What the downloads side offers other features through the registry: the
// queue, the phone's download controls, Discover's downloads, the source
// server and the reader's next-volume card.
import type { ReaderEndCard, SourceServer } from "../model/services";
import { sourceServer as links } from "./links";
import { findOnSource } from "./matching";
import { NextVolumeCard } from "./NextVolumeCard";
import { catalogSeriesFor, nextPlanVolume } from "./requests";
import { suwayomi } from "./seams";

export { discoverDownloadsService } from "./discoverDownloads";
export { downloadQueueService } from "./downloads";
export { downloadControls } from "./phoneRequests";

export const sourceServerService: SourceServer = {
  ...links,
  search: (sourceId, query) => suwayomi.search(sourceId, query),
  findOnSource,
};

export const nextVolumeEndCard: ReaderEndCard = {
  // the card's own test of whether it draws anything
  shows(title, chapterPosition) {
    const cat = catalogSeriesFor(title);
    return !!cat && nextPlanVolume(Array.isArray(cat.volumePlan) ? cat.volumePlan : [], chapterPosition) !== null;
  },
  Card: NextVolumeCard,
};
