import { act } from "react";
import { byText, click, mount } from "../testing";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BADGES } from "./badges";
import { Celebration } from "./Celebration";
import { chimeTones } from "./chime";

const pick = (...ids: string[]) => ids.map((id) => BADGES.find((b) => b.id === id)!);

describe("badge celebration", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows two badges as 1 of 2 with Next, then Close, and ends after the leaving animation", () => {
    const done = vi.fn();
    const m = mount(<Celebration badges={pick("beta", "curator")} onSeeBadges={() => undefined} onDone={done} />);
    expect(byText(m.container, "New badge · 1 of 2")).toBeTruthy();
    click(byText(m.container, "Next", "button"));
    act(() => void vi.advanceTimersByTime(220));
    expect(byText(m.container, "New badge · 2 of 2")).toBeTruthy();
    click(byText(m.container, "Close", "button"));
    expect(done).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(220));
    expect(done).toHaveBeenCalledTimes(1);
    m.unmount();
  });

  it("moves on after 8 s unless the focus is inside, and mutes", () => {
    const m = mount(<Celebration badges={pick("beta", "curator")} onSeeBadges={() => undefined} onDone={() => undefined} />);
    const next = byText(m.container, "Next", "button");
    act(() => next.focus());
    act(() => void vi.advanceTimersByTime(9000));
    expect(byText(m.container, "New badge · 1 of 2")).toBeTruthy();
    act(() => next.blur());
    act(() => void vi.advanceTimersByTime(8000));
    act(() => void vi.advanceTimersByTime(220));
    expect(byText(m.container, "New badge · 2 of 2")).toBeTruthy();
    const mute = m.container.querySelector<HTMLElement>('[aria-label="Mute badge sounds"]')!;
    click(mute);
    expect(localStorage.getItem("varnel.badges.muted")).toBe("1");
    expect(m.container.querySelector('[aria-label="Turn on badge sounds"]')).toBeTruthy();
    m.unmount();
  });

  it("plays a fourth chord note for gold", () => {
    expect(chimeTones(false)).toHaveLength(1 + 3 + 3 + 6 + 1);
    expect(chimeTones(true).filter((t) => t.type === "triangle").map((t) => t.f)).toEqual([659.25, 830.61, 987.77, 1318.51]);
  });
});
