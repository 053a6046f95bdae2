import { describe, expect, it } from "vitest";
import { seriesRecord } from "../model/series";
import {
  counted,
  joinSourceUrl,
  matchSeries,
  messages,
  organizable,
  pendingJobs,
  progressOf,
  pruneFinished,
  readerSnapshot,
  readPendingJobs,
  recentSeries,
  scannedSelections,
  schedule,
  titleKey,
  toolsBlob,
  volumeOf,
  type ReaderInput,
  type RemoteJob,
} from "./logic";

const s = (id: string, title: string, read: number, chapters: number, path = `/lib/${title}`) => ({
  ...seriesRecord({ id, title, path, chapters }),
  read,
});

const job = (p: Partial<RemoteJob>): RemoteJob => ({
  id: "j",
  kind: "organize",
  series: "",
  title: "",
  params: {},
  path: "",
  status: "queued",
  runAt: 0,
  progress: 0,
  message: "Queued",
  result: null,
  ...p,
});

describe("reader snapshot", () => {
  const input: ReaderInput = {
    shown: true,
    series: { id: "orbit", title: "Orbit", path: "/lib/Orbit" },
    page: { chapter_index: 2, total_chapters: 5, chapter_label: "Ch 3", page_index: 4, total_pages: 20 },
    partner: { chapter_index: 2, page_index: 5 },
    chapterLabels: ["One", "Two", ""],
    volumes: [
      { n: 1, start: 0 },
      { n: 2, start: 2 },
      { n: 3, start: 4 },
    ],
    mode: "double",
    direction: "rtl",
    book: true,
    autoTurn: false,
    autoTurnSecs: 12,
    fullscreen: true,
    recent: [],
  };

  it("is open with the position, the partner page, the volume and the book state", () => {
    expect(readerSnapshot(input)).toEqual({
      open: true,
      recent: [],
      path: "/lib/Orbit",
      seriesId: "orbit",
      title: "Orbit",
      chapter: 2,
      totalChapters: 5,
      chapterLabel: "Ch 3",
      page: 4,
      page2: 5,
      totalPages: 20,
      volume: 2,
      mode: "double",
      direction: "rtl",
      book: true,
      autoTurn: false,
      autoTurnSecs: 12,
      fullscreen: true,
    });
  });

  it.each([
    ["the reader hidden", { shown: false }, { open: false, recent: [] }],
    ["no position", { page: null }, { open: false, recent: [] }],
    ["one page mode", { mode: "single" }, { page2: null }],
    ["a partner in the next chapter", { partner: { chapter_index: 3, page_index: 0 } }, { page2: null }],
    ["webtoon turns the book off", { mode: "webtoon" }, { book: false, page2: null }],
    ["the list's label first", { page: { ...input.page!, chapter_index: 1 } }, { chapterLabel: "Two", volume: 1 }],
    ["no volume list", { volumes: [] }, { volume: null }],
  ] as const)("%s", (_, change, want) => {
    const got = readerSnapshot({ ...input, ...change } as ReaderInput);
    expect(got).toMatchObject(want);
    if (!("open" in want)) expect(got.open).toBe(true);
  });

  it("a volume list that starts after the chapter gives its first volume", () => {
    expect(volumeOf([{ n: 4, start: 3 }, { n: 5, start: 6 }], 1)).toBe(4);
    expect(volumeOf([{ n: 4, start: 3 }, { n: 5, start: 6 }], 9)).toBe(5);
  });

  it("recent: started, unfinished, most read first, at most 8", () => {
    const list = [
      s("done", "Done", 5, 5),
      s("new", "New", 0, 5),
      ...Array.from({ length: 10 }, (_, i) => s(`s${i}`, `S${i}`, i + 1, 20)),
    ];
    const recent = recentSeries(list);
    expect(recent.map((r) => r.id)).toEqual(["s9", "s8", "s7", "s6", "s5", "s4", "s3", "s2"]);
    expect(recent[0]).toEqual({ id: "s9", title: "S9", path: "/lib/S9", read: 10, chapters: 20 });
  });
});

describe("tools blob and organizable series", () => {
  it("lists the flows with their target counts and the sources", () => {
    const blob = toolsBlob(
      [
        { id: "f1", name: "Nightly", targets: [{}, {}] },
        { id: "f2", name: "" },
      ],
      [{ id: "7", label: "Source", icon: "" }],
    );
    expect(blob).toEqual({
      scheduling: true,
      kinds: ["organize", "optimize", "dedup", "flow", "source_link"],
      flows: [
        { id: "f1", name: "Nightly", targets: 2 },
        { id: "f2", name: "Flow", targets: 0 },
      ],
      sources: [{ id: "7", label: "Source", icon: "" }],
    });
  });

  it("keeps the ids and title keys of the series with loose chapters", () => {
    const got = organizable([s("a", "Ōkami Ⅱ", 0, 3), s("b", "Beta", 0, 3)], ["/lib/Ōkami Ⅱ", "/elsewhere"]);
    expect(got.ids).toEqual(["a"]);
    expect([...got.titles]).toEqual(["okamiii"]);
  });

  it.each([
    ["Café du Monde!", "cafedumonde"],
    ["ＡＢＣ１２", "abc12"],
    ["進撃", ""],
    ["One-Punch  Man", "onepunchman"],
  ])("title key of %s", (t, k) => expect(titleKey(t)).toBe(k));
});

describe("scheduling and matching", () => {
  const now = Date.UTC(2026, 11, 15, 14, 0, 0);

  it("queues a start 3 s ahead and schedules one 10 minutes ahead with weekday and time", () => {
    expect(schedule({ runAt: now + 3000 }, now)).toEqual({ status: "queued", runAt: 0, message: "Queued" });
    expect(schedule({ runAt: "soon" }, now)).toEqual({ status: "queued", runAt: 0, message: "Queued" });
    const at = now + 10 * 60_000;
    const later = schedule({ runAt: at }, now, "en-GB");
    expect(later.status).toBe("scheduled");
    expect(later.runAt).toBe(at);
    const d = new Date(at);
    const hh = String(d.getHours()).padStart(2, "0");
    const mm = String(d.getMinutes()).padStart(2, "0");
    expect(later.message).toBe(`Scheduled · Tue ${hh}:${mm}`);
  });

  it("matches by id, then by title key", () => {
    const list = [s("alpha", "Alpha", 0, 1), s("beta", "Béta", 0, 1)];
    expect(matchSeries(list, "alpha", "whatever")?.id).toBe("alpha");
    expect(matchSeries(list, "gone", "BETA")?.id).toBe("beta");
    expect(matchSeries(list, "gone", "")).toBeNull();
    expect(matchSeries(list, "", "!!")).toBeNull();
  });
});

describe("runner texts", () => {
  it.each([
    [messages.organized(1), "1 volume organized"],
    [messages.organized(3), "3 volumes organized"],
    [messages.organized(0), "0 volumes organized"],
    [messages.found(0), "No duplicates found"],
    [messages.found(1), "1 duplicate group found"],
    [messages.found(4), "4 duplicate groups found"],
    [messages.deleted(1), "1 duplicate page deleted"],
    [messages.deleted(2), "2 duplicate pages deleted"],
    [messages.flowStarted("Tidy", 2), "Flow “Tidy” started on 2 series"],
    [counted(1, "volume", "volumes", "fr"), "1 volume"],
    [counted(0, "volume", "volumes", "fr"), "0 volume"],
  ])("%s", (got, want) => expect(got).toBe(want));

  it.each([
    [{ done: 0, total: 0, label: "Waiting for Organize · A to finish…", waiting: true }, { message: "Waiting for Organize · A to finish…" }],
    [{ done: 3, total: 4, label: "Volume 2" }, { progress: 0.75, message: "Volume 2 · 3/4" }],
    [{ done: 9, total: 4 }, { progress: 1, message: "9/4" }],
    [{ done: 1, total: 0 }, null],
  ])("progress %o", (p, want) => expect(progressOf(p)).toEqual(want));
});

describe("pending store and pruning", () => {
  it("keeps queued and scheduled jobs without their results, and reads them back", () => {
    const jobs = [
      job({ id: "a", status: "queued", result: { x: 1 } }),
      job({ id: "b", status: "scheduled", runAt: 99 }),
      job({ id: "c", status: "active" }),
      job({ id: "d", status: "done" }),
    ];
    const kept = pendingJobs(jobs);
    expect(kept.map((j) => [j.id, j.result])).toEqual([
      ["a", null],
      ["b", null],
    ]);
    expect(readPendingJobs(JSON.parse(JSON.stringify(kept)))).toEqual(kept);
    expect(readPendingJobs([{ id: "x", status: "active" }, { status: "queued" }, "junk"])).toEqual([]);
    expect(readPendingJobs({})).toEqual([]);
  });

  it("drops the oldest finished jobs beyond 20", () => {
    const jobs = [job({ id: "q" }), ...Array.from({ length: 23 }, (_, i) => job({ id: `f${i}`, status: i % 2 ? "done" : "error" }))];
    const kept = pruneFinished(jobs);
    expect(kept.map((j) => j.id)).toEqual(["q", ...Array.from({ length: 20 }, (_, i) => `f${i + 3}`)]);
  });
});

describe("pages a phone may delete", () => {
  const page = (chapter_path: string, entry: string, in_archive = false) => ({
    chapter_index: 0,
    chapter_label: "",
    chapter_path,
    entry,
    name: entry,
    thumb: "",
    in_archive,
    deletable: true,
  });
  const scan = job({
    id: "scan",
    kind: "dedup",
    status: "done",
    result: { groups: [{ id: 1, kind: "exact", chapters: 1, pages: [page("/lib/A/ch1", "001.jpg"), page("/lib/A/v1.cbz", "p/002.jpg", true)] }], scanned_pages: 2, chapters: 1, cancelled: false },
  });
  const roots = ["/lib/"];

  it("takes pages of a finished scan under a library root, with the scan's own archive flag", () => {
    expect(scannedSelections([{ chapterPath: "/lib/A/v1.cbz", entry: "p/002.jpg", inArchive: false }], [scan], roots)).toEqual([
      { chapterPath: "/lib/A/v1.cbz", entry: "p/002.jpg", inArchive: true },
    ]);
    expect(scannedSelections("nope", [scan], roots)).toEqual([]);
  });

  it.each([
    ["a file the scan never saw", [{ chapterPath: "/home/me", entry: ".bashrc" }], [scan], roots],
    ["one good and one foreign page", [{ chapterPath: "/lib/A/ch1", entry: "001.jpg" }, { chapterPath: "/etc", entry: "passwd" }], [scan], roots],
    ["a scan that did not finish", [{ chapterPath: "/lib/A/ch1", entry: "001.jpg" }], [{ ...scan, status: "cancelled" as const }], roots],
    ["a page outside the library roots", [{ chapterPath: "/lib/A/ch1", entry: "001.jpg" }], [scan], ["/other"]],
    ["a malformed selection", [null], [scan], roots],
  ])("refuses %s", (_, wanted, jobs, r) => expect(scannedSelections(wanted, jobs, r)).toBeNull());
});

it.each([
  ["https://src.example/", "/manga/1", "https://src.example/manga/1"],
  ["https://src.example//", "manga/1", "https://src.example/manga/1"],
  ["https://src.example", "http://other/m", "http://other/m"],
  ["https://src.example", "", ""],
])("joinSourceUrl(%s, %s)", (base, addr, want) => expect(joinSourceUrl(base, addr)).toBe(want));
