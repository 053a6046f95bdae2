import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "../testing";

const voices = vi.fn<(url: string) => Promise<string[]>>();
vi.mock("./api", async (orig) => ({
  ...(await orig<typeof import("./api")>()),
  narratorSupported: () => true,
  serverVoices: (url: string) => voices(url),
  kokoroStatus: () => Promise.reject(new Error("Speech and music is not available in this version of Varnel yet.")),
}));
const { useNarrator } = await import("./useNarrator");
type N = ReturnType<typeof useNarrator>;

function Probe({ lang, out }: { lang: string; out: { n: N | null } }) {
  out.n = useNarrator({ srcs: [], direction: "rtl", nextPage: () => {}, enabled: true, lang, translate: null });
  return null;
}

async function render(lang: string) {
  const out: { n: N | null } = { n: null };
  const m = mount(<Probe lang={lang} out={out} />);
  await act(async () => {});
  return { out, m, rerender: async (l: string) => act(async () => m.root.render(<Probe lang={l} out={out} />)) };
}

beforeEach(() => {
  localStorage.clear();
  vi.stubGlobal("speechSynthesis", { getVoices: () => [], cancel() {}, speak() {}, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => vi.unstubAllGlobals());

describe("the narrator's settings", () => {
  it("takes a typed voice from a server without a voice list and reads with it", async () => {
    localStorage.setItem("varnel.narrator.engine", JSON.stringify({ kind: "server", url: "http://127.0.0.1:9" }));
    voices.mockRejectedValue(new Error("ttsNoVoiceList"));
    const { out, m } = await render("en");
    expect(voices).toHaveBeenCalledWith("http://127.0.0.1:9");
    expect([out.n!.serverStatus, out.n!.serverReady]).toEqual(["novoices", false]);
    await act(async () => out.n!.setVoiceName("alloy"));
    expect(out.n!.serverReady).toBe(true);
    expect(localStorage.getItem("varnel.narrator.serverVoice.en")).toBe("alloy");
    // Kokoro is hidden: its status failed
    expect(out.n!.kokoro).toEqual({ installed: false, voices: [], bytes: 0, supported: false });
    m.unmount();
  });

  it("keeps each language's voice apart and probes again on window focus", async () => {
    localStorage.setItem("varnel.narrator.engine", JSON.stringify({ kind: "server", url: "http://127.0.0.1:9" }));
    voices.mockResolvedValue(["af_heart", "af_bella", "ef_dora", "em_alex"]);
    const { out, m, rerender } = await render("en");
    expect(out.n!.voices.map((v) => v.name)).toEqual(["af_heart", "af_bella"]);
    await act(async () => out.n!.setVoiceName("af_bella"));
    await rerender("es");
    expect(out.n!.voiceName).toBe("ef_dora");
    await act(async () => out.n!.setVoiceName("em_alex"));
    await rerender("en");
    expect(out.n!.voiceName).toBe("af_bella");
    voices.mockRejectedValue(new Error("ttsOffline"));
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect([out.n!.serverStatus, out.n!.serverReady]).toEqual(["offline", false]);
    m.unmount();
  });
});
