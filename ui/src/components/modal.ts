// Modal focus for every dialog: a stack of open dialogs; Tab cycles inside
// the topmost only; closing gives focus back to where it was.
import { useEffect, type RefObject } from "react";

const stack: HTMLElement[] = [];

const FOCUSABLE =
  'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if ((el as HTMLButtonElement).disabled) return false;
    if (el.tabIndex < 0) return false;
    if (el.closest("[hidden]") || el.closest('[aria-hidden="true"]')) return false;
    // also catches a hidden ancestor, which would leave focus stuck on Tab
    if (typeof el.checkVisibility === "function")
      return el.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true } as CheckVisibilityOptions);
    const style = window.getComputedStyle(el);
    return style.display !== "none" && style.visibility !== "hidden";
  });
}

function onKeyDown(e: KeyboardEvent) {
  if (e.key !== "Tab" || stack.length === 0) return;
  const top = stack[stack.length - 1];
  const list = focusables(top);
  e.preventDefault();
  if (list.length === 0) {
    top.focus();
    return;
  }
  const i = list.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : i < 0 || i === list.length - 1 ? 0 : i + 1;
  list[next].focus();
}

export function useModalFocus(ref: RefObject<HTMLElement | null>, open = true): void {
  useEffect(() => {
    const el = ref.current;
    if (!open || !el) return;
    const before = document.activeElement as HTMLElement | null;
    if (!el.contains(document.activeElement)) {
      if (!el.hasAttribute("tabindex")) el.tabIndex = -1;
      el.focus();
    }
    if (stack.length === 0) document.addEventListener("keydown", onKeyDown, true);
    stack.push(el);
    return () => {
      const i = stack.indexOf(el);
      if (i >= 0) stack.splice(i, 1);
      if (stack.length === 0) document.removeEventListener("keydown", onKeyDown, true);
      if (before && before.isConnected && typeof before.focus === "function") before.focus();
    };
  }, [ref, open]);
}

// Escape anywhere in the window calls `close`, before other key handlers.
export function useEscapeToClose(close: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopImmediatePropagation();
      close();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [close]);
}
