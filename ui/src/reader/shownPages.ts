// With a page view mounted, a page counts once it has shown: its progress
// report waits here until the view says it loaded, and is dropped if it
// failed. Without one (or in the strip and the book) it counts at once.
export function createShownPages(write: (c: number, p: number, n: number) => void) {
  let pageView = false;
  let unshown: { src: string; c: number; p: number; n: number } | null = null;
  return {
    // The page about to show; false when its report is written at once.
    showing(src: string, c: number, p: number, n: number, viewed: boolean): boolean {
      const wait = pageView && viewed;
      unshown = wait ? { src, c, p, n } : null;
      return wait;
    },
    forget() {
      unshown = null;
    },
    setPageView(on: boolean) {
      pageView = on;
      if (!on) unshown = null;
    },
    shown(src: string) {
      if (unshown?.src !== src) return;
      const { c, p, n } = unshown;
      unshown = null;
      write(c, p, n);
    },
    failed(src: string) {
      if (unshown?.src === src) unshown = null;
    },
  };
}
