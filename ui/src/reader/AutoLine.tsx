// The auto-turn countdown line, started again on every page and every tick.
import { useReaderSlice, type ReaderState } from "./controller";

const autoSlice = (s: ReaderState) => ({
  on: s.autoTurn && !!s.reader,
  at: s.reader ? `${s.reader.chapter_index}:${s.reader.page_index}` : "",
  tick: s.autoTurnTick,
  secs: s.autoTurnSecs,
});

export function AutoLine() {
  const { on, at, tick, secs } = useReaderSlice(autoSlice);
  if (!on) return null;
  return <div className="reader-autoline" key={`${at}:${tick}`} style={{ animationDuration: `${secs}s` }} />;
}
