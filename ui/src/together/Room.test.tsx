import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { byText, click, mount, typeInto, type Mounted } from "../testing";
import { TogetherPanel } from "./TogetherPanel";
import { TogetherSession, type SocketLike } from "./session";
import { codeField } from "./entry";
import type { PanelProps } from "./panelTypes";

class Socket implements SocketLike {
  readyState = 1;
  sent: Record<string, unknown>[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code: number }) => void) | null = null;
  send(d: string) {
    this.sent.push(JSON.parse(d) as Record<string, unknown>);
  }
  close() {}
  msg(m: Record<string, unknown>) {
    this.onmessage?.({ data: JSON.stringify(m) });
  }
}

const members = [
  { id: "h", name: "Hana", here: 0 },
  { id: "a", name: "Ann", here: 0 },
];

async function session(room: Record<string, unknown> | null) {
  const ws = new Socket();
  const s = new TogetherSession({
    relayUrl: async () => "ws://127.0.0.1:9/together",
    tokenAllowed: async () => true,
    token: async () => "",
    socket: () => ws,
    seats: { read: async () => null, write: async () => true, remove: async () => true },
  });
  const chapters = Array.from({ length: 10 }, (_, i) => ({ index: i, label: `Chapter ${i + 1}` }));
  s.setInputs({ position: { series: "Blue Harbor", chapter: 1, label: "Chapter 2", page: 0 }, chapters, goTo: () => {}, next: () => {}, open: () => true, identity: "Ann" });
  if (room) {
    await s.join("ABC12");
    ws.msg({ t: "room", code: "ABC12", host: "h", members, owner: "h", ...room });
  }
  return { s, ws, chapters };
}

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  codeField.set("");
});

function panel(s: TogetherSession, extra: Partial<PanelProps> = {}) {
  const r = s.state.room;
  const props: PanelProps = {
    t: { session: s, state: s.state, live: s.live, isHost: !!r && r.host === r.you },
    page: 0,
    canHost: true,
    signIn: () => {},
    close: () => {},
    muted: false,
    setMuted: () => {},
    name: "Ann",
    setName: () => {},
    position: { series: "Blue Harbor", chapter: 1, label: "Chapter 2" },
    ...extra,
  };
  return <TogetherPanel {...props} />;
}

const input = (label: string) => m!.container.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`);
const toggle = (text: string) => [...m!.container.querySelectorAll("label")].find((l) => l.textContent!.startsWith(text))!.querySelector("input")!;
const button = (label: string) => m!.container.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);

describe("the start-or-join view", () => {
  it("a typed password turns Public off and inactive; clearing it brings the switch back as it was", async () => {
    const { s } = await session(null);
    m = mount(panel(s));
    const pub = toggle("Public room");
    click(pub);
    expect(pub.checked).toBe(true);
    typeInto(input("Room password (optional)")!, "pw");
    expect(pub.checked).toBe(false);
    expect(pub.disabled).toBe(true);
    expect(m.container.textContent).toContain("Not with a password.");
    typeInto(input("Room password (optional)")!, "");
    expect(pub.checked).toBe(true);
    expect(pub.disabled).toBe(false);
  });

  it("asks for the password only while the code field holds the refused code", async () => {
    const { s, ws } = await session(null);
    await s.join("ABC12");
    ws.msg({ t: "error", code: "password" });
    m = mount(panel(s));
    typeInto(input("Room code")!, "abc-12");
    expect(input("Room password")).not.toBeNull();
    expect(m.container.querySelector('[role="alert"]')?.textContent).toBe("This room has a password.");
    typeInto(input("Room code")!, "ABC1");
    expect(input("Room password")).toBeNull();
  });
});

describe("the host's room view", () => {
  it("the member menu bars chat and removes only after the focused second press", async () => {
    const { s, ws } = await session({ you: "h" });
    m = mount(panel(s));
    click(button("What Ann can do")!);
    click(toggle("Chat"));
    expect(ws.sent.at(-1)).toEqual({ t: "restrict", id: "a", chat: true });
    click(byText(m.container, "Remove", "button"));
    const confirm = byText(m.container, "Remove Ann", "button");
    expect(document.activeElement).toBe(confirm);
    act(() => confirm.blur());
    expect(m.container.textContent).not.toContain("Remove Ann");
    click(byText(m.container, "Remove", "button"));
    click(byText(m.container, "Remove Ann", "button"));
    expect(ws.sent.at(-1)).toEqual({ t: "kick", id: "a" });
  });

  it("the password form saves and removes; the owner has no menu", async () => {
    const { s, ws } = await session({ you: "h", locked: true });
    m = mount(panel(s));
    expect(button("What Hana can do")).toBeNull();
    click(button("Room settings")!);
    expect(m.container.textContent).toContain("New readers need it to join.");
    click(byText(m.container, "Change", "button"));
    const save = byText(m.container, "Save", "button") as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    typeInto(input("New password")!, " secret ");
    click(save);
    expect(ws.sent.at(-1)).toEqual({ t: "password", password: "secret" });
    click(byText(m.container, "Change", "button"));
    click(byText(m.container, "Remove", "button"));
    expect(ws.sent.at(-1)).toEqual({ t: "password", password: "" });
  });

  it("answers a want with Send it or Not now", async () => {
    const { s, ws } = await session({ you: "h" });
    ws.msg({ t: "want", from: "a", id: "w1", name: "Ann", item: { series: "Blue Harbor", label: "Vol. 2", chapter: 1 }, device: "d" });
    m = mount(panel(s));
    expect(m.container.textContent).toContain("Ann doesn't have Vol. 2 and asks you to send it with Varnel Share");
    click(byText(m.container, "Not now", "button"));
    expect(ws.sent.at(-1)).toEqual({ t: "want_reply", to: "a", id: "w1", status: "declined" });
  });
});

describe("Up next", () => {
  it("offers the chapters after the reader's: six chips, the seventh in the list, nothing already queued", async () => {
    const { s, ws, chapters } = await session({ you: "h", queue: [{ id: "q1", series: "Blue Harbor", chapter: 2, label: "Chapter 3" }] });
    m = mount(panel(s, { chapters }));
    click(byText(m.container, "Up next 1", "button"));
    const chips = [...m.container.querySelectorAll(".together-chips > button")].map((b) => b.getAttribute("aria-label"));
    expect(chips).toEqual(["Add Chapter 4", "Add Chapter 5", "Add Chapter 6", "Add Chapter 7", "Add Chapter 8", "Add Chapter 9"]);
    const more = m.container.querySelector<HTMLSelectElement>('select[aria-label="More chapters"]')!;
    expect([...more.options].map((o) => o.textContent)).toEqual(["+1 more…", "Chapter 10"]);
    click(m.container.querySelector(".together-chips > button")!);
    expect(ws.sent.at(-1)).toEqual({ t: "queue_add", item: { series: "Blue Harbor", chapter: 3, label: "Chapter 4" } });
    click(byText(m.container, "Start now", "button"));
    expect(ws.sent.at(-1)).toEqual({ t: "queue_remove", id: "q1" });
  });

  it("a member with three waiting suggestions cannot suggest more; votes toggle", async () => {
    const sug = (id: string, votes: string[] = []) => ({ id, series: "Blue Harbor", chapter: 5, label: `Chapter ${id}`, by: "a", name: "Ann", votes });
    const { s, ws } = await session({ you: "a", suggestions: [sug("6"), sug("7", ["a", "h"]), sug("8")] });
    m = mount(panel(s));
    click(byText(m.container, "Up next 3", "button"));
    expect(m.container.textContent).toContain("You have 3 suggestions waiting. Withdraw one to suggest something else.");
    expect(m.container.querySelector(".together-chips")).toBeNull();
    // most votes first
    const vote = m.container.querySelector<HTMLButtonElement>('.together-queue button[aria-pressed]')!;
    expect(vote.getAttribute("aria-label")).toBe("Take back your vote for Chapter 7: 2");
    click(vote);
    expect(ws.sent.at(-1)).toEqual({ t: "suggest_vote", id: "7", on: false });
    click(button("Withdraw Chapter 6")!);
    expect(ws.sent.at(-1)).toEqual({ t: "suggest_drop", id: "6" });
  });
});
