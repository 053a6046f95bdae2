import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Shell } from "../model/context";
import type { DownloadResult } from "../model/suwayomi";

const trashed = vi.hoisted(() => [] as string[][]);
vi.mock("../library", async (orig) => ({
  ...(await orig<typeof import("../library")>()),
  trashPaths: async (paths: string[]) => (trashed.push(paths), paths),
  quietRescan: async () => {},
}));
vi.mock("./seams", () => ({ suwayomi: { download: () => new Promise<DownloadResult>(() => {}), cancelDownload: async () => {} }, findSeries: async () => null }));

import { downloadQueue, startDownloads } from "./downloads";
import { QUEUE_KEY } from "./queue";
import type { DownloadItem } from "./records";
import { useDownloadActions } from "./screenActions";

const vol = (file: string) => ({ n: "01", range: "", chapters: 1, file });
const stored = (id: string, over: Partial<DownloadItem>) => ({ id, title: id, status: "done", plan: null, vols: 1, progress: null, result: null, ...over });

describe("deleting finished downloads", () => {
  const pushes: string[] = [];
  let asked = 0;
  const shell = { push: (m: string) => (pushes.push(m), 0), askConfirm: async () => (asked++, true) } as unknown as Shell;
  beforeEach(() => {
    trashed.length = 0;
    pushes.length = 0;
    asked = 0;
  });

  it("moves every selected done entry's files in one request and removes only those", async () => {
    localStorage.setItem(
      QUEUE_KEY,
      JSON.stringify([
        stored("whole", { result: { series_path: "/lib/Whole", volumes: [vol("/lib/Whole/v1.cbz")] } }),
        stored("two", { plan: [{ n: 1, chapters: [1] }, { n: 2, chapters: [2] }], result: { series_path: "/lib/Two", volumes: [vol("/lib/Two/a.cbz"), vol("/lib/Two/b.cbz")] } }),
        stored("failed", { status: "error" }),
      ]),
    );
    startDownloads({ push: () => 0, openDownloads: () => {}, downloaded: () => {} });
    const q = downloadQueue()!;
    const act = useDownloadActions(shell);
    expect(await act.onDeleteMany(q.items)).toBe(true);
    expect(trashed).toEqual([["/lib/Whole", "/lib/Two/a.cbz", "/lib/Two/b.cbz"]]);
    expect(q.items.map((e) => e.id)).toEqual(["failed"]);
    expect(pushes).toEqual(["Moved 2 downloads to the Recycle Bin."]);
  });

  it("a chapter pull with a plan but no volume files is only removed, its series folder left alone", async () => {
    const pulled = stored("pull", { chapterPull: true, raw: true, plan: [{ n: 3, chapters: [5] }], result: { series_path: "/lib/Owned", volumes: [] } });
    const act = useDownloadActions(shell);
    expect(await act.onDelete(pulled as unknown as DownloadItem)).toBe(true);
    expect(trashed).toEqual([]);
    expect(asked).toBe(0);
  });
});
