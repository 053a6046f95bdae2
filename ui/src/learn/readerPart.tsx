// Learn in the reader: its top-bar buttons and the layer with outlines,
// status, panel, menu and vocabulary dialog. It shares the translation's
// languages, engine and overlay.
import type { ReaderFeature, TranslatedContext } from "../model/services";
import type { ReaderTranslation } from "../translate";
import { LearnButtons, LearnLayer } from "./LearnLayer";
import { useLearn } from "./useLearn";

function useLearnPart(c: TranslatedContext) {
  const tr = c.translation;
  const learn = useLearn({
    active: c.active,
    mode: c.mode,
    book: c.book,
    rtl: c.direction === "rtl",
    pages: c.inView,
    volume: c.volumePages,
    seriesPath: c.series?.path ?? "",
    seriesTitle: c.title,
    chapter: c.chapterLabel,
    // the translation room hands its whole service record
    translation: tr as ReaderTranslation,
  });
  return {
    buttons: <LearnButtons learn={learn} />,
    layers: <LearnLayer learn={learn} overlayBusy={tr.active && tr.waiting} />,
    // its outlines sit on the page shown
    followsLive: learn.active,
  };
}

export const readerLearn: ReaderFeature = { use: useLearnPart };
