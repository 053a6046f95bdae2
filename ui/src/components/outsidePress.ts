import { useEffect, type RefObject } from "react";

// Calls `onOutside` for a pointer press outside `ref` while `active`.
export function useOutsidePress(ref: RefObject<HTMLElement | null>, active: boolean, onOutside: (target: HTMLElement) => void) {
  useEffect(() => {
    if (!active) return;
    const h = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onOutside(e.target as HTMLElement);
    };
    document.addEventListener("pointerdown", h);
    return () => document.removeEventListener("pointerdown", h);
  }, [ref, active, onOutside]);
}
