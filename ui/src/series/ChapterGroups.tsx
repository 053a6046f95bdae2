// The chapters tab: chapters grouped by volume, each group folding, each chapter opening the reader.
import { useShell } from "../model/context";
import { chapterState, groupRange, plainNumber, type VolumeCard } from "./cards";

export function ChapterGroups({
  cards,
  read,
  pageCounts,
  chapterPages,
  resume,
  closed,
  toggle,
}: {
  cards: VolumeCard[];
  read: number;
  pageCounts: number[];
  chapterPages: Record<string, number>;
  resume: number;
  closed: ReadonlySet<string>;
  toggle(n: string): void;
}) {
  const shell = useShell();
  return (
    <div className="series-chapters">
      {cards.map((c) => {
        const readHere = c.chapters.filter((x) => x.index < read).length;
        const open = !closed.has(c.n);
        const range = groupRange(c);
        return (
          <section key={c.n} className="series-group" data-testid="chapter-group">
            <button type="button" className="series-group-head" aria-expanded={open} onClick={() => toggle(c.n)}>
              Vol. {c.n} {range && <span>{range}</span>}
              <span className="series-group-count">
                {readHere}/{c.count}
                {readHere === c.count && c.count > 0 ? " ✓" : ""}
              </span>
            </button>
            {open && (
              <div className="series-group-list">
                {c.chapters.map((x) => {
                  const state = chapterState(x.index, read, resume, chapterPages[x.index], pageCounts[x.index]);
                  const noun = c.wholeVolume ? "Volume" : "Chapter";
                  return (
                    <button
                      key={x.index}
                      type="button"
                      className={`series-chapter state-${state.split(" ")[0]}`}
                      title={`${noun} ${plainNumber(x.num)} · ${state}`}
                      onClick={() => shell.readAt(x.index)}
                    >
                      {c.wholeVolume ? `Vol. ${plainNumber(x.num)}` : plainNumber(x.num)}
                    </button>
                  );
                })}
              </div>
            )}
          </section>
        );
      })}
    </div>
  );
}
