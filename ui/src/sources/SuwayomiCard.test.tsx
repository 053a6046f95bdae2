import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Args = Record<string, unknown>;
const answers: Record<string, (args: Args) => unknown> = {};
vi.mock("../platform", () => ({
  hostKind: "loopback",
  hasBackend: () => true,
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  plugin: vi.fn(async () => {}),
  invoke: vi.fn(async (cmd: string, args: Args = {}) => {
    const f = answers[cmd];
    if (!f) throw new Error(`unexpected ${cmd}`);
    return f(args);
  }),
  listen: vi.fn(async () => () => {}),
}));

import { mount, type Mounted } from "../testing";
import { requestSuwayomi } from "./panel";
import { resetForTests } from "./settings";
import { SuwayomiCard } from "./SuwayomiCard";

let m: Mounted | null = null;
// the card asks for its status once its first frame has painted
const settle = () => act(async () => await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
const dialog = (name: string) => document.querySelector(`[role=dialog][aria-label="${name}"]`);

beforeEach(() => {
  localStorage.clear();
  resetForTests();
  for (const k of Object.keys(answers)) delete answers[k];
  answers.credential_get = () => ({ value: null, keyring: true });
  answers.suwayomi_ping = () => ({ connected: false, version: null, sources: 0, message: "refused" });
  answers.suwayomi_managed_status = () => ({ installed: false, running: false });
  answers.suwayomi_sources = () => [];
});

afterEach(() => {
  m?.unmount();
  m = null;
});

describe("requests from other screens", () => {
  it("an install request made before the screen opens prompts once the phase is known to be absent", async () => {
    requestSuwayomi("install");
    m = mount(<SuwayomiCard />);
    expect(dialog("Install Suwayomi?")).toBeNull();
    await settle();
    expect(dialog("Install Suwayomi?")).not.toBeNull();
  });

  it("an install request for an installed server prompts nothing", async () => {
    answers.suwayomi_managed_status = () => ({ installed: true, running: false });
    m = mount(<SuwayomiCard />);
    await settle();
    act(() => requestSuwayomi("install"));
    await settle();
    expect(dialog("Install Suwayomi?")).toBeNull();
  });

  it("a sources request opens the dialog with the sources highlighted", async () => {
    answers.suwayomi_ping = () => ({ connected: true, version: "v2", sources: 0, message: null });
    m = mount(<SuwayomiCard />);
    await settle();
    act(() => requestSuwayomi("sources"));
    await settle();
    expect(dialog("Manage Suwayomi")?.querySelector("[data-part=sources].highlight")?.textContent).toContain("Almost there — add a source");
  });
});

describe("the Manage dialog offers what fits the server", () => {
  const buttons = () => [...(dialog("Manage Suwayomi")?.querySelectorAll(":scope > .suwa-buttons > button") ?? [])].map((b) => b.textContent);
  const open = async () => {
    m = mount(<SuwayomiCard />);
    await settle();
    act(() => (document.querySelector<HTMLButtonElement>(".suwa-card .suwa-buttons > button:last-child") as HTMLButtonElement).click());
    await settle();
  };

  it("an own server that doesn't answer: its address named, a retry and a change of address, nothing to get or install", async () => {
    localStorage.setItem("varnel.suwayomi.url", "http://192.0.2.7:4567");
    await open();
    expect(dialog("Manage Suwayomi")?.textContent).toContain(
      "Suwayomi can't be reached at http://192.0.2.7:4567. Check that it is running and that the address is right.",
    );
    expect(buttons()).toEqual(["Test connection", "Change address", "Close"]);
    expect(dialog("Manage Suwayomi")?.querySelector(".suwa-steps")).toBeNull();

    // Change address opens the connection details with the address picked
    const details = dialog("Manage Suwayomi")!.querySelector<HTMLDetailsElement>("details.suwa-fold")!;
    expect(details.open).toBe(false);
    act(() => [...dialog("Manage Suwayomi")!.querySelectorAll("button")].find((b) => b.textContent === "Change address")!.click());
    await settle();
    expect(details.open).toBe(true);
    expect(document.activeElement).toBe(details.querySelector("input[type=url]"));
  });

  it("no server configured: the managed install and the manual download", async () => {
    await open();
    expect(buttons()).toEqual(["Install automatically", "Download manually", "Test connection", "Close"]);
  });
});
