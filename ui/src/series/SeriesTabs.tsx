// The series' tabs (volumes, chapters), its size on disk, and the view and
// folding switches of the tab shown.
import { sizeText } from "./cards";
import type { SeriesAction, Tab, VolView } from "./logic";

export function SeriesTabs(p: {
  tab: Tab;
  chapterMode: boolean;
  volumes: number;
  chapters: number;
  bytes: number | null;
  folding: string | null; // the fold button's label, when it shows
  volView: VolView;
  dispatch: (a: SeriesAction) => void;
  onFold: () => void;
  onView: (v: VolView) => void;
}) {
  const { tab, chapterMode, volView } = p;
  return (
    <div className="series-tabs">
      <div role="tablist" aria-label="Series contents">
        {!chapterMode && (
          <button type="button" role="tab" aria-selected={tab === "volumes"} onClick={() => p.dispatch({ type: "tab", tab: "volumes" })}>
            Volumes · {p.volumes}
          </button>
        )}
        <button type="button" role="tab" aria-selected={tab === "chapters" || chapterMode} onClick={() => p.dispatch({ type: "tab", tab: "chapters" })}>
          Chapters · {p.chapters}
        </button>
      </div>
      <span className="series-tools">
        {p.bytes !== null && p.bytes > 0 && <span data-testid="series-size">{sizeText(p.bytes)} on disk</span>}
        {p.folding && (
          <button type="button" onClick={p.onFold}>
            {p.folding}
          </button>
        )}
        {tab === "volumes" && !chapterMode && (
          <span className="series-view-switch">
            <button type="button" aria-pressed={volView === "grid"} title="Grid view" onClick={() => p.onView("grid")}>
              Grid view
            </button>
            <button type="button" aria-pressed={volView === "list"} title="List view" onClick={() => p.onView("list")}>
              List view
            </button>
          </span>
        )}
      </span>
    </div>
  );
}
