import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useEffect } from "react";
import { ConfirmDialog, useConfirm, type AskConfirm } from "../components/confirm";
import { act, byText, click, mount, type Mounted } from "../testing";
import { setSuwayomiCalls } from "./calls";
import { forgetMatches } from "./matching";
import { confirmAllTexts, confirmDownloadAll, lendRequestShell, type ConfirmAll } from "./requests";

const plan = (n: number, size = 0) => Array.from({ length: n }, (_, i) => ({ n: i + 1, chapters: [i + 1], sizeBytes: size }));

let m: Mounted | null = null;
const opened: string[] = [];
beforeEach(() => {
  localStorage.clear();
  forgetMatches();
  opened.length = 0;
});
afterEach(() => {
  m?.unmount();
  m = null;
  lendRequestShell(null);
});

function Host({ grab }: { grab: (ask: AskConfirm) => void }) {
  const c = useConfirm();
  useEffect(() => {
    grab(c.askConfirm);
  });
  return c.open ? <ConfirmDialog key={c.open.seq} open={c.open} onClose={c.close} /> : null;
}
function open(series: Parameters<typeof confirmDownloadAll>[0]): Promise<ConfirmAll> {
  let ask!: AskConfirm;
  m = mount(<Host grab={(a) => (ask = a)} />);
  lendRequestShell({
    push: () => 0,
    askConfirm: (r) => ask(r),
    openSettingsDownloads: () => opened.push("settings"),
    openDownloads: () => {},
    openPlugins: () => opened.push("plugins"),
    openDiscover: () => {},
  });
  let result!: Promise<ConfirmAll>;
  act(() => {
    result = confirmDownloadAll(series);
  });
  return result;
}
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe("the whole-series confirmation", () => {
  it.each([
    ["9 small volumes", plan(9, 1024 * 1024), "9 volumes · ≈ 9.0 MB. ", false],
    ["10 volumes", plan(10), "10 volumes. ", true],
    ["1 GiB in 2 volumes", plan(2, 512 * 1024 * 1024), "2 volumes · ≈ 1.0 GB. ", true],
  ])("%s", (_, volumePlan, head, warns) => {
    const t = confirmAllTexts({ title: "Blue", volumePlan }, "CBZ");
    expect(t.body).toBe(`${head}All volumes will be downloaded, organized into volumes, and compressed to .cbz in your library.`);
    expect(!!t.warning?.endsWith(" Tip: use “Choose volumes” to grab a few at a time.")).toBe(warns);
  });

  it("without a volume plan says the chapters are packed as Organize packs them, with no volumes to choose", async () => {
    const many = confirmAllTexts({ title: "Blue", vols: 12 }, "CBZ");
    expect(many.warning).toBeDefined();
    expect(many.warning).not.toContain("Choose volumes");
    void open({ title: "Blue", vols: 3 });
    await settle();
    expect([...document.querySelectorAll("button")].map((b) => b.textContent)).not.toContain("Choose volumes");
    expect(confirmAllTexts({ title: "Blue", vols: 3 }, "CBZ").body).toBe(
      "This series has no volume plan yet: every chapter will be downloaded and packed 8 to a volume, compressed to .cbz in your library, as Organize does without one.",
    );
  });

  it("shows the warning, blocks while the picker checks, and answers all or the chosen volumes", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    setSuwayomiCalls({
      listSources: async () => {
        await gate;
        return [{ id: "1", name: "Src", lang: "en", display_name: "", icon_url: "", base_url: "" }];
      },
      search: async () => [{ id: 7, title: "Blue Harbor", url: "/7", thumbnail_url: "", in_library: false }],
      searchAuthor: async () => [],
      chapters: async () => Array.from({ length: 12 }, (_, i) => ({ number: i + 1, page_count: 3, name: `Chapter ${i + 1}` })),
      seriesDetails: async () => null,
    });
    const answer = open({ id: "c1", title: "Blue Harbor", volumePlan: plan(12) });
    await settle();
    expect(m!.container.textContent).toContain("Download every volume of Blue Harbor?");
    expect(m!.container.querySelector(".modal-warning")?.textContent).toContain("Suwayomi isn't a mass downloader.");
    const ok = () => byText(m!.container, "Download all", "button") as HTMLButtonElement;
    expect(ok().disabled).toBe(true);
    release();
    await settle();
    await settle();
    expect(ok().disabled).toBe(false);
    click(ok());
    await expect(answer).resolves.toEqual({ all: true });
  });

  it("answers not confirmed on Cancel", async () => {
    const answer = open({ title: "Blue Harbor", volumePlan: plan(2) });
    await settle();
    click(byText(m!.container, "Cancel", "button"));
    await expect(answer).resolves.toBe(false);
  });
});
