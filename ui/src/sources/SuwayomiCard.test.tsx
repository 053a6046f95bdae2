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
