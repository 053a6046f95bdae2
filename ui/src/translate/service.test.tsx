import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, mount } from "../testing";

vi.mock("../platform", () => ({
  hasBackend: () => true,
  invoke: vi.fn(),
  listen: vi.fn(async () => () => {}),
  plugin: vi.fn(async () => null),
}));
import { invoke } from "../platform";
import { translateQueue } from "./background";
import { useReaderTranslation, type ReaderTranslation, type ReaderTranslationInput } from "./service";

const b64 = (s: string) => btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const addr = (p: number) => `reader://localhost/?p=${b64("/lib/S")}&c=0&pg=${p}`;
const calls = (cmd: string) => vi.mocked(invoke).mock.calls.filter((c) => c[0] === cmd);

function Probe({ input, into }: { input: ReaderTranslationInput; into: { t?: ReaderTranslation } }) {
  into.t = useReaderTranslation(input);
  return null;
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

const input = (over: Partial<ReaderTranslationInput> = {}): ReaderTranslationInput => ({
  addresses: [addr(1)],
  rtl: true,
  allowed: true,
  seriesKey: "/lib/S",
  volume: [0, 1, 2].map(addr),
  title: "S",
  label: "Vol. 1",
  ...over,
});

describe("the reader's translation service", () => {
  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem("varnel.os", "linux");
    vi.mocked(invoke).mockReset();
    vi.mocked(invoke).mockImplementation(async (cmd: string) => {
      if (cmd === "offline_mt_status") return { status: "installed", bytes: 0, stored: 1 };
      if (cmd === "offline_mt_languages") return [{ id: "es", status: "installed" }, { id: "en", status: "installed" }, { id: "de", status: "download" }];
      if (cmd === "translate_page") return new Promise(() => {});
      return null;
    });
  });

  it("on Linux translates with the built-in engine; whole volume queues from the current page and switching it off removes the job", async () => {
    localStorage.setItem("varnel.translate.on", "1");
    translateQueue.enable(true);
    const into: { t?: ReaderTranslation } = {};
    const m = mount(<Probe input={input()} into={into} />);
    await flush();
    const t = into.t!;
    expect(t.supported).toBe(true);
    expect(t.engine.kind).toBe("offline");
    expect(t.active).toBe(true);
    expect(t.waiting).toBe(true);
    expect(calls("translation_status")).toHaveLength(0);
    expect(calls("translate_page")[0][1]).toMatchObject({ path: "/lib/S", chapterIndex: 0, pageIndex: 1, rtl: true, offline: true, force: false });
    expect(t.languages.map((l) => l.id)).toEqual(["de", "es"]);
    expect(t.speechArgs).toEqual({ source: "en", target: "es", glossary: [], offline: true });

    act(() => into.t!.setWholeVolume(true));
    await flush();
    const job = translateQueue.snapshot().jobs[0];
    expect(job).toMatchObject({ series: "/lib/S", label: "Vol. 1", total: 2, running: true });
    expect(into.t!.volumeProgress).toMatchObject({ done: 0, total: 2 });
    act(() => into.t!.setWholeVolume(false));
    expect(translateQueue.snapshot().jobs).toEqual([]);
    expect(localStorage.getItem("varnel.translate.wholeVolume")).toBe("0");
    m.unmount();
  });

  it("sends nothing while off, outside the reader's views, or with source equal to target", async () => {
    const into: { t?: ReaderTranslation } = {};
    const m = mount(<Probe input={input({ allowed: false })} into={into} />);
    await flush();
    act(() => into.t!.setOn(true));
    await flush();
    expect(into.t!.active).toBe(false);
    m.unmount();
    localStorage.setItem("varnel.translate.target", "en");
    const same = mount(<Probe input={input()} into={into} />);
    await flush();
    expect(into.t!.active).toBe(false);
    expect(calls("translate_page")).toHaveLength(0);
    same.unmount();
  });
});
