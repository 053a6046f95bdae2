import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, byText, click, mount, press } from "../testing";
import { SavedTranslationsPanel } from "./SavedTranslationsPanel";

vi.mock("../platform", () => ({ hasBackend: () => true, invoke: vi.fn() }));
import { invoke } from "../platform";

const page = { page: 0, source: "", target: "de", engine: "llm", texts: ["Hi there"], out: ["Hallo"], edited: [], machine: [], at: 0 };
const series = (path: string, title: string) => ({ series: path, title, pages: 1, chapters: 1, bytes: 10, last: 0, targets: ["de"] });

async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe("the saved-translations panel", () => {
  let editAnswer: () => Promise<unknown>;
  beforeEach(() => {
    vi.mocked(invoke).mockReset();
    editAnswer = () => Promise.reject("that page isn't saved any more");
    vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === "translation_history_list") return [series("C:/m/A", "A"), series("C:/m/B", "B")];
      if (cmd === "translation_history_detail") return [{ chapter: `${String(args!.series)}/c1#`, pages: [page] }];
      if (cmd === "edit_saved_translation") return editAnswer();
      return null;
    });
  });

  it("preselects a series written with backslashes and expands its only chapter", async () => {
    const m = mount(<SavedTranslationsPanel initialSeries={"C:\\m\\B"} onClose={() => {}} />);
    await flush();
    expect(vi.mocked(invoke).mock.calls.find((c) => c[0] === "translation_history_detail")?.[1]).toEqual({ series: "C:/m/B" });
    expect(byText(m.container, "B", "h3")).toBeTruthy();
    expect(byText(m.container, "Hallo", "button")).toBeTruthy();
    m.unmount();
  });

  it("keeps the editor open with the failure, then saves and reports the change on close", async () => {
    const closed: boolean[] = [];
    const m = mount(<SavedTranslationsPanel initialSeries="" onClose={(r) => closed.push(r.changed)} />);
    await flush();
    click(byText(m.container, "Hallo", "button"));
    const area = m.container.querySelector("textarea")!;
    expect(area.value).toBe("Hallo");
    press(area, "Enter");
    await flush();
    expect(byText(m.container, "that page isn't saved any more", "p")).toBeTruthy();
    expect(m.container.querySelector("textarea")).not.toBeNull();
    const sent = vi.mocked(invoke).mock.calls.find((c) => c[0] === "edit_saved_translation")![1];
    expect(sent).toEqual({ series: "C:/m/A", chapter: "C:/m/A/c1#", page: 0, source: "en", target: "de", engine: "llm", index: 0, text: "Hallo" });
    editAnswer = async () => ({ ...page, source: "en", out: ["Servus"], edited: [0], machine: ["Hallo"] });
    press(m.container.querySelector("textarea")!, "Enter");
    await flush();
    expect(m.container.querySelector("textarea")).toBeNull();
    expect(m.container.querySelector(".st-error")).toBeNull();
    expect(byText(m.container, "Servus", "button").title).toBe("Your correction — the translation said: “Hallo”. Click to edit.");
    press(document.body, "Escape");
    expect(closed).toEqual([true]);
    m.unmount();
  });
});
