// Window-wide keyboard shortcuts outside the reader.
export type ShortcutAction =
  | { kind: "search" }
  | { kind: "settings" }
  | { kind: "close" }
  | { kind: "view"; view: "library" | "discover" | "organize" | "optimize" | "settings" }
  | { kind: "blur" };

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey?: boolean;
}

const NUMBER_VIEWS = ["library", "discover", "organize", "optimize", "settings"] as const;

export function isTextTarget(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "select" || tag === "textarea" || el.isContentEditable === true;
}

export function shortcutFor(e: KeyLike, inText: boolean, mac: boolean, readerShown: boolean): ShortcutAction | null {
  if (readerShown || e.altKey) return null;
  const mod = mac ? e.metaKey : e.ctrlKey;
  if (inText) return e.key === "Escape" ? { kind: "blur" } : null;
  if (mod) {
    const k = e.key.toLowerCase();
    if (k === "f") return { kind: "search" };
    if (e.key === ",") return { kind: "settings" };
    if (mac && (k === "w" || k === "q")) return { kind: "close" };
    return null;
  }
  if (e.ctrlKey || e.metaKey) return null;
  if (e.key === "/") return { kind: "search" };
  const n = "12345".indexOf(e.key);
  if (n >= 0 && e.key.length === 1) return { kind: "view", view: NUMBER_VIEWS[n] };
  return null;
}

// The visible search field of the current screen.
export function focusViewSearch(doc: Document = document): boolean {
  const fields = [...doc.querySelectorAll<HTMLElement>("[data-view-search]")].filter((el) => el.getClientRects().length > 0);
  const el = (fields.find((f) => f.closest(".pane.active")) ?? fields[0]) as HTMLInputElement | undefined;
  if (!el) return false;
  el.focus();
  el.select?.();
  el.scrollIntoView?.({ block: "nearest" });
  el.classList.add("search-flash");
  setTimeout(() => el.classList.remove("search-flash"), 950);
  return true;
}

export interface ShortcutTargets {
  mac: boolean;
  readerShown(): boolean;
  open(view: "library" | "discover" | "organize" | "optimize" | "settings"): void;
  close(): void;
}

export function installShortcuts(t: ShortcutTargets): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    const a = shortcutFor(e, isTextTarget(e.target), t.mac, t.readerShown());
    if (!a) return;
    if (a.kind === "blur") {
      (e.target as HTMLElement).blur();
      return;
    }
    e.preventDefault();
    if (a.kind === "search") focusViewSearch();
    else if (a.kind === "settings") t.open("settings");
    else if (a.kind === "close") t.close();
    else t.open(a.view);
  };
  window.addEventListener("keydown", onKey);
  return () => window.removeEventListener("keydown", onKey);
}
