import { describe, expect, it } from "vitest";
import { framedReply } from "./framed";

const bytes = (s: string) => new TextEncoder().encode(s);
function stream(pieces: string[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(c) {
      for (const p of pieces) c.enqueue(bytes(p));
      c.close();
    },
  });
}
const text = async (body: ReadableStream<Uint8Array>) => new Response(body).text();

describe("the loopback host's framed answers", () => {
  it.each([
    ["in one piece", ['{"ok":{"status":200}}\nZoë\n東京']],
    ["with the line split", ['{"ok":{"sta', 'tus":200}', "}\nZo", "ë\n東京"]],
    ["with the line alone first", ['{"ok":{"status":200}}\n', "Zoë\n", "東京"]],
  ])("takes a piece whole %s", async (_, pieces) => {
    const reply = await framedReply(stream(pieces));
    const ok = reply.ok as { status: number; chunk: Uint8Array };
    expect(ok.status).toBe(200);
    expect(new TextDecoder().decode(ok.chunk)).toBe("Zoë\n東京");
  });

  it("hands a followed body on as a stream, bytes after the line first", async () => {
    const reply = await framedReply(stream(['{"ok":{"done":true,"stream":true}}\nab', "c", "de"]));
    const ok = reply.ok as { chunk: ReadableStream<Uint8Array>; stream?: boolean };
    expect(ok.stream).toBeUndefined();
    expect(await text(ok.chunk)).toBe("abcde");
  });

  it("fails an answer cut off before its line ends", async () => {
    await expect(framedReply(stream(['{"ok":']))).rejects.toThrow(/ended early/);
  });
});
