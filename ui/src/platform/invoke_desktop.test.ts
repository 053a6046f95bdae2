import { afterAll, describe, expect, it, vi } from "vitest";

// The desktop window: its message handler exists before the module loads.
const posted: unknown[] = [];
const answers: Record<string, unknown> = {};
vi.stubGlobal("webkit", {
  messageHandlers: {
    varnel: {
      postMessage: async (m: { cmd: string }) => {
        posted.push(m);
        return answers[m.cmd];
      },
    },
  },
});
const { invoke, hostKind } = await import("./index");
afterAll(() => vi.unstubAllGlobals());

describe("invoke in the desktop window", () => {
  it("resolves a raw result, which the window sends as Base64, as an ArrayBuffer of the same bytes", async () => {
    expect(hostKind).toBe("desktop");
    const audio = Uint8Array.from({ length: 300 }, (_, i) => (i * 13) % 256);
    answers.tts_speak = { raw: btoa(String.fromCharCode(...audio)) };
    answers.tts_voices = { ok: ["a", "b"] };
    answers.cpu_count = { err: "boom" };
    const got = await invoke("tts_speak", { url: "u", model: "", voice: "v", text: "t", speed: 1 });
    expect(got).toBeInstanceOf(ArrayBuffer);
    expect(new Uint8Array(got)).toEqual(audio);
    expect(await invoke("tts_voices", { url: "u" })).toEqual(["a", "b"]);
    await expect(invoke("cpu_count")).rejects.toMatchObject({ message: "boom" });
    expect(posted[0]).toEqual({ cmd: "tts_speak", args: { url: "u", model: "", voice: "v", text: "t", speed: 1 } });
  });
});
