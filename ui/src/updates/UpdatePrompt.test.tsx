import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { act, byText, click, mount, press, type Mounted } from "../testing";
import { UpdatePrompt, type PromptOutcome } from "./UpdatePrompt";
import type { Progress, UpdateInfo } from "./updater";

// A download that reports two pieces of 20 000 bytes, then answers where the
// package is kept or why it was refused.
function download(outcome: "kept" | "tampered") {
  return async (onProgress: (p: Progress) => void) => {
    onProgress({ downloaded: 0, total: 40000 });
    await new Promise((r) => setTimeout(r, 20));
    onProgress({ downloaded: 20000, total: 40000 });
    await new Promise((r) => setTimeout(r, 30));
    onProgress({ downloaded: 40000, total: 40000 });
    if (outcome === "tampered") throw new Error("The update's signature does not match its contents. Nothing was kept.");
    return "/cache/updates/varnel-0.12.0.tar.gz";
  };
}
const u: UpdateInfo = { version: "0.12.0", body: "- Reader: faster\n- Fixes", rawJson: {} };

let m: Mounted | null = null;
beforeAll(() => localStorage.setItem("varnel.os", "linux"));
afterEach(() => m?.unmount());

async function until(fn: () => boolean) {
  for (let i = 0; i < 200 && !fn(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(fn()).toBe(true);
}

describe("update prompt", () => {
  it("goes from offer to downloading to ready; shows the kept package; refuses a tampered one", async () => {
    const outcomes: PromptOutcome[] = [];
    const revealed: string[] = [];
    const reveal = async (p: string) => revealed.push(p);
    m = mount(<UpdatePrompt update={u} current="0.11.0" onClose={(o) => outcomes.push(o)} download={download("kept")} reveal={reveal} />);
    const text = () => m!.container.textContent ?? "";
    expect(text()).toContain("Varnel 0.12.0 is here");
    expect(text()).toContain("What's new · 2 changes");
    expect(m.container.querySelector(".update-notes strong")?.textContent).toBe("Reader: ");
    click(byText(m.container, "Update now", "button"));
    expect(text()).toContain("Installing Varnel 0.12.0");
    press(document.body, "Escape"); // closing while downloading does nothing
    expect(outcomes).toEqual([]);
    await until(() => text().includes("of 39 KB") || text().includes("downloaded and checked"));
    await until(() => text().includes("downloaded and checked"));
    expect(text()).toContain("can't install packages by itself on Linux");
    expect(text()).toContain("/cache/updates/varnel-0.12.0.tar.gz");
    click(byText(m.container, "Show in folder", "button"));
    expect(revealed).toEqual(["/cache/updates/varnel-0.12.0.tar.gz"]);
    press(document.body, "Escape");
    expect(outcomes).toEqual(["later"]);
    m.unmount();

    m = mount(<UpdatePrompt update={u} current="0.11.0" onClose={(o) => outcomes.push(o)} download={download("tampered")} />);
    click(byText(m.container, "Update now", "button"));
    await until(() => text().includes("The update didn't finish"));
    expect(text()).toContain("does not match its contents");
    click(byText(m.container, "Close", "button"));
    expect(outcomes).toEqual(["later", "failed"]);
  });

  it("offers a restart once installed elsewhere than Linux, and holds the prompt while it runs", async () => {
    localStorage.setItem("varnel.os", "windows");
    const outcomes: PromptOutcome[] = [];
    let restarts = 0;
    m = mount(
      <UpdatePrompt
        update={u}
        current="0.11.0"
        onClose={(o) => outcomes.push(o)}
        download={async () => "/kept"}
        restart={() => {
          restarts++;
          return new Promise(() => {});
        }}
      />,
    );
    const text = () => m!.container.textContent ?? "";
    click(byText(m.container, "Update now", "button"));
    await until(() => text().includes("Varnel 0.12.0 is installed"));
    expect(text()).toContain("Ready to restart");
    click(byText(m.container, "Restart now", "button"));
    await until(() => text().includes("Restarting…"));
    press(document.body, "Escape");
    expect([outcomes, restarts]).toEqual([[], 1]);
    localStorage.setItem("varnel.os", "linux");
  });

  it("fails without an update object", () => {
    m = mount(<UpdatePrompt update={null} current="0.11.0" onClose={() => {}} />);
    click(byText(m.container, "Update now", "button"));
    expect(m.container.textContent).toContain("No update is ready to install.");
  });
});
