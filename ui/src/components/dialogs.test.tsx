import { afterEach, describe, expect, it, vi } from "vitest";
import { useEffect, useRef } from "react";
import { useModalFocus } from "./modal";
import { act, byText, click, mount, press, typeInto, type Mounted } from "../testing";
import { ConfirmDialog, useConfirm, type AskConfirm, type ConfirmRequest } from "./confirm";
import { ToastStacks, useToasts, type ToastApi } from "./toasts";

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  vi.useRealTimers();
});

describe("toasts", () => {
  function Host({ grab }: { grab: (api: ToastApi) => void }) {
    const api = useToasts();
    grab(api);
    return <ToastStacks api={api} />;
  }

  it("pause on hover keeps the remaining time", () => {
    vi.useFakeTimers();
    let api!: ToastApi;
    m = mount(<Host grab={(a) => (api = a)} />);
    act(() => void api.push("Saved", "success", 4000));
    act(() => void api.push("Stays", "info", 0));
    act(() => void api.push("Broke", "error"));
    const toast = () => m!.container.querySelector(".toast-success");
    expect(m.container.querySelector('[role="alert"]')!.textContent).toContain("Broke");
    act(() => void vi.advanceTimersByTime(1000));
    act(() => void toast()!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    act(() => void vi.advanceTimersByTime(10000));
    expect(toast()).not.toBeNull();
    act(() => void toast()!.dispatchEvent(new MouseEvent("mouseout", { bubbles: true })));
    act(() => void vi.advanceTimersByTime(2900));
    expect(toast()).not.toBeNull();
    act(() => void vi.advanceTimersByTime(200));
    expect(toast()).toBeNull();
    act(() => void vi.advanceTimersByTime(60000));
    expect(m.container.textContent).toContain("Stays");
    expect(m.container.textContent).not.toContain("Broke");
  });

  it("an action runs and dismisses; a click dismisses", () => {
    let api!: ToastApi;
    const act1 = vi.fn();
    m = mount(<Host grab={(a) => (api = a)} />);
    act(() => void api.push("Queued", "info", 0, { onClick: act1 }));
    click(byText(m.container, "View", "button"));
    expect(act1).toHaveBeenCalledTimes(1);
    expect(m.container.querySelector(".toast")).toBeNull();
    act(() => void api.push("Other", "info", 0, undefined, "tc"));
    expect(m.container.querySelector(".toast-stack-tc .toast")).not.toBeNull();
    click(m.container.querySelector(".toast")!);
    expect(m.container.querySelector(".toast")).toBeNull();
  });
});

describe("confirm dialog", () => {
  function Host({ grab }: { grab: (ask: AskConfirm) => void }) {
    const c = useConfirm();
    useEffect(() => {
      grab(c.askConfirm);
    });
    return (
      <>
        <button id="opener">open</button>
        {c.open && <ConfirmDialog key={c.open.seq} open={c.open} onClose={c.close} />}
      </>
    );
  }

  function openWith(req: ConfirmRequest): { result: Promise<unknown>; dialog: () => HTMLElement | null } {
    let ask!: AskConfirm;
    m = mount(<Host grab={(a) => (ask = a)} />);
    const opener = m.container.querySelector<HTMLButtonElement>("#opener")!;
    opener.focus();
    let result!: Promise<unknown>;
    act(() => {
      result = ask(req);
    });
    return { result, dialog: () => m!.container.querySelector('[role="dialog"]') };
  }

  it("an input cannot be confirmed blank and resolves trimmed", async () => {
    const { result, dialog } = openWith({ title: "Rename series", input: { defaultValue: "   " } });
    expect(dialog()!.textContent).toContain("Enter a name");
    const ok = byText(dialog()!, "Confirm", "button") as HTMLButtonElement;
    expect(ok.disabled).toBe(true);
    const input = dialog()!.querySelector("input")!;
    press(input, "Enter");
    expect(dialog()).not.toBeNull();
    typeInto(input, "  One Piece  ");
    expect(ok.disabled).toBe(false);
    press(input, "Enter");
    expect(await result).toBe("One Piece");
    expect(dialog()).toBeNull();
  });

  it.each([
    [{ title: "Delete?", danger: true }, "Escape", false, "Confirm removal"],
    [{ title: "Keep?", checkbox: { label: "Also files", defaultChecked: true } }, "Escape", { confirmed: false, checked: true }, "Confirm"],
    [{ title: "Go?" }, "Enter", true, "Confirm"],
    [{ title: "Name", input: {} }, "Escape", null, "Enter a name"],
  ] as [ConfirmRequest, string, unknown, string][])("%o with %s", async (req, key, want, eyebrow) => {
    const { result, dialog } = openWith(req);
    expect(dialog()!.querySelector(".modal-eyebrow")!.textContent).toBe(eyebrow);
    press(dialog()!, key);
    expect(await result).toEqual(want);
  });

  it("traps Tab inside and gives focus back on close", async () => {
    const { result, dialog } = openWith({ title: "Trap", checkbox: { label: "x" } });
    const d = dialog()!;
    expect(d.contains(document.activeElement)).toBe(true);
    const buttons = d.querySelectorAll("button");
    const last = buttons[buttons.length - 1] as HTMLElement;
    last.focus();
    press(last, "Tab");
    expect(document.activeElement).toBe(d.querySelector("input"));
    press(document.activeElement!, "Tab", { shiftKey: true });
    expect(document.activeElement).toBe(last);
    click(byText(d, "Cancel", "button"));
    await result;
    expect(document.activeElement).toBe(m!.container.querySelector("#opener"));
  });

  it("chooses volumes and names the download", async () => {
    const { result, dialog } = openWith({
      title: "Download",
      volumes: [
        { n: 2, chapters: [{ num: 9 }, { num: 16 }] },
        { n: 1, chapters: [{ num: 1 }, { num: 8 }] },
      ],
    });
    click(byText(dialog()!, "Choose volumes", "button"));
    expect(dialog()!.textContent).toContain("Ch. 9-16");
    const boxes = dialog()!.querySelectorAll<HTMLInputElement>('.modal-volume input');
    click(boxes[0]);
    click(boxes[1]);
    expect(dialog()!.textContent).toContain("Select volumes · 2");
    click(byText(dialog()!, "Download 2 volumes", "button"));
    expect(await result).toEqual({ confirmed: true, checked: false, volumes: [1, 2] });
  });
});

describe("modal focus stack", () => {
  function Dialog({ name, children }: { name: string; children?: React.ReactNode }) {
    const ref = useRef<HTMLDivElement>(null);
    useModalFocus(ref);
    return (
      <div ref={ref} role="dialog" aria-label={name}>
        <button>{name} one</button>
        <button disabled>{name} off</button>
        <button>{name} two</button>
        {children}
      </div>
    );
  }
  function Host({ inner }: { inner: boolean }) {
    return (
      <>
        <button id="start">start</button>
        <Dialog name="outer">{inner && <Dialog name="inner" />}</Dialog>
      </>
    );
  }

  it("cycles only in the topmost dialog, skipping disabled buttons, and unwinds", () => {
    const start = document.createElement("button");
    document.body.appendChild(start);
    start.focus();
    m = mount(<Host inner={false} />);
    const outer = m.container.querySelector<HTMLElement>('[aria-label="outer"]')!;
    expect(document.activeElement).toBe(outer);
    act(() => m!.root.render(<Host inner />));
    const inner = m.container.querySelector<HTMLElement>('[aria-label="inner"]')!;
    expect(document.activeElement).toBe(inner);
    press(inner, "Tab");
    expect(document.activeElement!.textContent).toBe("inner one");
    press(document.activeElement!, "Tab");
    expect(document.activeElement!.textContent).toBe("inner two");
    press(document.activeElement!, "Tab");
    expect(document.activeElement!.textContent).toBe("inner one");
    act(() => m!.root.render(<Host inner={false} />));
    // focus goes back to what had it before the inner dialog opened
    expect(document.activeElement).toBe(outer);
    press(outer, "Tab", { shiftKey: true });
    expect(document.activeElement!.textContent).toBe("outer two");
    m.unmount();
    m = null;
    expect(document.activeElement).toBe(start);
    start.remove();
  });
});
