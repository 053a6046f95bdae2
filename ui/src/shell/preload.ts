// Idle preloading: 2.5 s after the catalog first holds series, at the next
// idle moment, every screen loads (and `onPreload` runs, which mounts
// Discover hidden on the left).
import { useEffect } from "react";
import { whenCatalogNonEmpty } from "../model/hooks";
import { preloadScreens } from "./screens";

export function useIdlePreload(onPreload: () => void): void {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let live = true;
    const preload = () => {
      if (!live) return;
      onPreload();
      preloadScreens();
    };
    const off = whenCatalogNonEmpty(() => {
      timer = setTimeout(() => {
        const idle = (window as { requestIdleCallback?: (fn: () => void, o?: { timeout: number }) => number })
          .requestIdleCallback;
        if (idle) idle(preload, { timeout: 4000 });
        else preload();
      }, 2500);
    });
    return () => {
      live = false;
      off();
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- armed once; `onPreload` only sets state
  }, []);
}
