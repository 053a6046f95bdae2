// The library's spotlight: series to continue, then series to discover.
import type { SeriesRecord } from "../model/series";
import { Spotlight, type SpotlightSlide } from "../components/Spotlight";
import { scoreText } from "../catalog";
import { cardLabels } from "./visible";

export function LibrarySpotlight(props: {
  slides: SeriesRecord[];
  resumeLabel: Map<string, string>;
  held: boolean;
  cover(e: SeriesRecord): string | undefined;
  onResume(e: SeriesRecord): void;
  onStart(e: SeriesRecord): void;
  onOpen(e: SeriesRecord): void;
}) {
  const { slides, resumeLabel, cover, onResume, onStart, onOpen } = props;
  // the local thumbnails arrive later: the slides are made on every draw
  const shown = slides.map((e): SpotlightSlide => {
        const l = cardLabels(e);
        const resume = resumeLabel.get(e.path);
        const pct = e.chapters > 0 ? Math.round((l.readShown / e.chapters) * 100) : 0;
        const genres = (Array.isArray(e.genres) ? (e.genres as string[]) : [e.genre]).filter((g) => g && g.toLowerCase() !== "local");
        return {
          id: e.path,
          title: e.title,
          coverImage: (e.coverImage as string | undefined) || undefined,
          coverFallback: cover(e),
          placeholder: (
            <span aria-hidden="true" className="lib-spot-kanji" style={{ background: e.bg }}>
              {e.kanji}
            </span>
          ),
          genres,
          score: Number(e.score) > 0 ? scoreText(Number(e.score)) : undefined,
          statusLabel: e.status !== "Local" ? e.status : undefined,
          description: typeof e.description === "string" ? e.description : undefined,
          notes: [`${pct}% read`, ...(resume ? [resume] : [])],
          volsLabel: l.vols,
          chLabel: l.chapters,
          onClick: () => onOpen(e),
          actions: (
            <>
              {resume && (
                <button type="button" className="btn primary" onClick={() => onResume(e)}>
                  Resume
                </button>
              )}
              {!resume && e.read === 0 && e.chapters > 0 && (
                <button type="button" className="btn primary" onClick={() => onStart(e)}>
                  Start reading
                </button>
              )}
              <button type="button" className="btn" onClick={() => onOpen(e)}>
                Open series
              </button>
            </>
          ),
        };
      });
  return <Spotlight slides={shown} held={props.held} />;
}
