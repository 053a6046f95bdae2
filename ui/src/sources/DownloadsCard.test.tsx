import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount } from "../testing";

const account = vi.hoisted(() => ({ user: null as null | { id: string } }));
vi.mock("../account", async (orig) => ({ ...(await orig<typeof import("../account")>()), useAccount: () => ({ user: account.user, ready: true, error: "", thisRunOnly: false }) }));

import { DownloadsCard } from "./DownloadsCard";

const autoSwitch = (root: ParentNode) => root.querySelector<HTMLElement>("[role=switch][aria-label='Auto-download new chapters']")!;

describe("the new-chapter rows", () => {
  afterEach(() => localStorage.clear());

  it.each([
    ["signed out", null, "false", true, "1"],
    ["signed in", { id: "u" }, "true", false, "0"],
  ])("%s with the switch stored on", (_, user, checked, dimmed, afterPress) => {
    account.user = user;
    localStorage.setItem("varnel.downloads.autoFollow", "1");
    const m = mount(<DownloadsCard />);
    const sw = autoSwitch(m.container);
    expect(sw.getAttribute("aria-checked")).toBe(checked);
    expect(m.container.querySelector(".downloads-follow")!.classList.contains("dimmed")).toBe(dimmed);
    click(sw);
    // signed out a press is ignored; signed in it turns the watch off
    expect(localStorage.getItem("varnel.downloads.autoFollow")).toBe(afterPress);
    m.unmount();
  });
});
