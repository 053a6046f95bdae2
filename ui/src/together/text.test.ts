import { describe, expect, it } from "vitest";
import { cleanCode, httpBase, isEmojiOnly, mapChapter, mayCarryToken, memberColor, newSeatKey } from "./text";

describe("mapping the host's label to the reader's chapters", () => {
  const chapters = [
    { index: 0, label: "Volume 1" },
    { index: 1, label: "Volume 3" },
    { index: 2, label: "ch 12" },
    { index: 3, label: "Extras" },
  ];
  it.each([
    ["vol 03", 7, 1],
    ["chapter 12", 7, 2],
    ["Extras", 7, 3],
    ["Bonus pages", 3, 3],
    ["Vol. 9", 0, null],
    ["", 2, 2],
  ])("%j (host index %i) → %j", (label, chapter, want) => {
    expect(mapChapter({ label, chapter }, chapters)).toBe(want);
  });
  it("a reader without chapters keeps the host's index", () => {
    expect(mapChapter({ label: "vol 2", chapter: 5 }, [])).toBe(5);
  });
});

describe("small rules", () => {
  it("codes, bases and seat keys", () => {
    expect(cleanCode("ab-c 12")).toBe("ABC12");
    expect(httpBase("wss://relay.example/together/")).toBe("https://relay.example/together");
    expect(httpBase("ws://127.0.0.1:5/together")).toBe("http://127.0.0.1:5/together");
    expect(newSeatKey()).not.toBe(newSeatKey());
    expect(newSeatKey(0)).toMatch(/^[0-9a-z]{12}0$/);
  });

  it("the token goes only to the table's relay over TLS, or to loopback", () => {
    const table = "wss://relay.varnel.app/together";
    expect(mayCarryToken("wss://relay.varnel.app/together", table)).toBe(true);
    expect(mayCarryToken("ws://relay.varnel.app/together", table)).toBe(false);
    expect(mayCarryToken("wss://evil.example/together", table)).toBe(false);
    expect(mayCarryToken("ws://127.0.0.1:4000/together", table)).toBe(true);
  });

  it("emoji-only messages", () => {
    expect(isEmojiOnly("👍🏽🔥")).toBe(true);
    expect(isEmojiOnly("❤️ 😂")).toBe(true);
    expect(isEmojiOnly("🔥 nice")).toBe(false);
    expect(isEmojiOnly("  ")).toBe(false);
  });

  it("member colours are stable per id", () => {
    expect(memberColor("")).toBe("#ff4d4f");
    expect(memberColor("a")).toBe(memberColor("a"));
  });
});
