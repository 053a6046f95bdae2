import { afterEach, expect, it } from "vitest";
import { act, click, mount, type Mounted } from "../testing";
import { InfoTip } from "./InfoTip";
import { PageHeader } from "./PageHeader";

let m: Mounted | null = null;
afterEach(() => m?.unmount());

it("hover shows, click pins, a press outside unpins", () => {
  m = mount(
    <div onClick={() => (document.body.dataset.parentClicked = "1")}>
      <InfoTip label="About sorting" title="Sorting" body="How the grid is ordered." />
      <span id="outside">x</span>
    </div>,
  );
  const wrap = m.container.querySelector(".infotip")!;
  const popup = () => m!.container.querySelector('[role="tooltip"]');
  expect(popup()).toBeNull();
  act(() => void wrap.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
  expect(popup()!.textContent).toBe("SortingHow the grid is ordered.");
  click(m.container.querySelector('button[aria-label="About sorting"]')!);
  act(() => void wrap.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body })));
  expect(popup()).not.toBeNull();
  click(popup()!);
  expect(document.body.dataset.parentClicked).toBeUndefined();
  act(() => void m!.container.querySelector("#outside")!.dispatchEvent(new Event("pointerdown", { bubbles: true })));
  expect(popup()).toBeNull();
});

it("a page header shows its subtitle under the title", () => {
  m = mount(<PageHeader title="Flows" subtitle="Chains of tools." />);
  expect(m.container.querySelector("h1 + .page-header-sub")?.textContent).toBe("Chains of tools.");
  expect(m.container.querySelector("button")).toBeNull();
});
