import { describe, expect, it, vi } from "vitest";
import { seriesRecord, type SeriesRecord } from "../model/series";
import type { Invoke } from "../platform";
import { createFileOpener, type FileOpenerDeps } from "./openFiles";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

function fakeDeps(answers: Record<string, Answer>, entries: SeriesRecord[] = []) {
  const log: string[] = [];
  const calls: [string, unknown][] = [];
  const deps: FileOpenerDeps = {
    invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      if (a === undefined) throw new Error(`Command ${cmd} not found`);
      const v = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
      return await v;
    }) as Invoke,
    entries: () => entries,
    showOverlay: (n) => log.push(`overlay:${n}`),
    openSeries: (e, temp) => log.push(`open:${e.path}${temp ? " (temporary)" : ""}`),
    setPending: (p) => log.push(`pending:${p.path}#${p.chapterIndex}:${p.fromFile}`),
    toastError: (m) => log.push(`error:${m}`),
  };
  return { deps, log, calls };
}

const lib: SeriesRecord[] = [
  seriesRecord({ id: "a", title: "A", path: "/lib/A" }),
  seriesRecord({ id: "ab", title: "AB", path: "/lib/A/B" }),
];

describe("opening files from the operating system", () => {
  it("opens the last path through open_file_target and sets the pending open", async () => {
    const { deps, log, calls } = fakeDeps(
      {
        take_open_files: ["/lib/A/one.cbz", "/lib/A/B/Vol 02.cbz"],
        open_file_target: { series_path: "/lib/A/B", chapter_index: 3 },
      },
      lib,
    );
    await createFileOpener(deps).takeAndOpen();
    expect(calls[1]).toEqual(["open_file_target", { file: "/lib/A/B/Vol 02.cbz", seriesPath: "/lib/A/B" }]);
    expect(log).toEqual(["overlay:Vol 02", "open:/lib/A/B", "pending:/lib/A/B#3:true"]);
  });

  it("a file outside the library opens as a temporary series", async () => {
    const { deps, log, calls } = fakeDeps({
      open_file_target: { series_path: "/tmp/X", chapter_index: 0 },
      scan_series: { id: "x", title: "X", path: "/tmp/X", chapters: 2, volume_archives: true },
    });
    const opened: SeriesRecord[] = [];
    const open = deps.openSeries;
    deps.openSeries = (e, temp) => (opened.push(e), open(e, temp));
    await createFileOpener(deps).openFile("/tmp/X/c1.cbz");
    expect(calls[0][1]).toEqual({ file: "/tmp/X/c1.cbz", seriesPath: null });
    expect(log).toEqual(["overlay:c1", "open:/tmp/X (temporary)", "pending:/tmp/X#0:true"]);
    // a whole record, as the series screen and the reader expect
    expect(opened[0]).toMatchObject({ kanji: "X", chapters: 2, volumeArchives: true, read: 0, organizedFormats: [] });
  });

  it.each([
    ["no scan result", { open_file_target: { series_path: "/t/X", chapter_index: 0 }, scan_series: null }, "Couldn't open f.cbz: Varnel can't read this file."],
    ["a failing command", { open_file_target: () => Promise.reject("That file is gone.") }, "Couldn't open f.cbz: That file is gone."],
  ])("%s removes the overlay and says so", async (_n, answers, msg) => {
    const { deps, log } = fakeDeps(answers);
    await createFileOpener(deps).openFile("/t/X/f.cbz");
    expect(log).toEqual(["overlay:f", "overlay:null", `error:${msg}`]);
  });

  it("two quick deliveries open only the second", async () => {
    let releaseFirst!: (v: unknown) => void;
    const queue = [["/lib/A/first.cbz"], ["/lib/A/second.cbz"]];
    const { deps, log } = fakeDeps(
      {
        take_open_files: () => queue.shift() ?? [],
        open_file_target: (args: Record<string, unknown>) =>
          args.file === "/lib/A/first.cbz"
            ? new Promise((r) => (releaseFirst = r))
            : { series_path: "/lib/A", chapter_index: 1 },
      },
      lib,
    );
    const opener = createFileOpener(deps);
    const first = opener.takeAndOpen();
    await vi.waitFor(() => expect(releaseFirst).toBeTypeOf("function"));
    await opener.takeAndOpen();
    releaseFirst({ series_path: "/lib/A", chapter_index: 0 });
    await first;
    expect(log).toEqual(["overlay:first", "overlay:second", "open:/lib/A", "pending:/lib/A#1:true"]);
  });

  it("a missing take_open_files counts as an empty list", async () => {
    const { deps, log } = fakeDeps({});
    await createFileOpener(deps).takeAndOpen();
    expect(log).toEqual([]);
  });

  it("the overlay goes after 60 seconds at the latest", async () => {
    vi.useFakeTimers();
    try {
      const { deps, log } = fakeDeps({ open_file_target: () => new Promise(() => {}) });
      void createFileOpener(deps).openFile("/t/Slow.cbz");
      await vi.advanceTimersByTimeAsync(59_000);
      expect(log).toEqual(["overlay:Slow"]);
      await vi.advanceTimersByTimeAsync(1_000);
      expect(log).toEqual(["overlay:Slow", "overlay:null"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
