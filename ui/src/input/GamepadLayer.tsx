// Controller navigation: reader bindings while the reader is shown, the
// highlight ring elsewhere, the hint bar, connection notices and the
// on-screen keyboard.
import { useEffect, useRef, useState } from "react";
import { useShell } from "../model/context";
import { shellHooks } from "../model/hooks";
import { isDrawer, loadRailLayout } from "../rail";
import {
  ACTION_KEYS, B, controllerKind, controllerName, controllerNavHint, bindingsStore, KIND_LABELS, readerControllerHint,
  READER_ACTIONS, type ReaderAction,
} from "./controller";
import "./input.css";
import { OnScreenKeyboard } from "./OnScreenKeyboard";
import { createPadReader, inputMode, pads, type PadLike } from "./pad";
import { isCloseButton, railStep, screenHints, topmostLayer } from "./screen";
import { pickNext, type Dir } from "./spatial";

const CANDIDATES =
  'button, a[href], input:not([type="hidden"]), select, textarea, summary, [role="button"], [role="tab"], [role="option"], [role="menuitem"], [role="checkbox"], [role="switch"], [tabindex]:not([tabindex^="-"]), .vrn-card, [style*="cursor: pointer"]';

function visible(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  if (r.width < 4 || r.height < 4) return false;
  if ((el as HTMLButtonElement).disabled || el.closest("[hidden], [inert], [aria-hidden='true']")) return false;
  const s = getComputedStyle(el);
  return s.visibility !== "hidden" && s.display !== "none" && s.pointerEvents !== "none" && Number(s.opacity) > 0.05;
}

// The outermost explicit z-index above `el` (0 without one).
function zOf(el: HTMLElement): number {
  let z = 0;
  for (let e: HTMLElement | null = el; e && e !== document.body; e = e.parentElement) {
    const v = Number(getComputedStyle(e).zIndex);
    if (Number.isFinite(v)) z = v;
  }
  return z;
}

function topmost(list: HTMLElement[]): HTMLElement | null {
  const i = topmostLayer(list.map((el, order) => ({ z: zOf(el), order })));
  return i < 0 ? null : list[i];
}

// A fixed element covering at least 90 % of the window acts as a modal.
function covers(el: HTMLElement): boolean {
  const s = getComputedStyle(el);
  if (el.matches(".gp-ring, .gp-hints, .osk") || s.position !== "fixed" || s.pointerEvents === "none") return false;
  const r = el.getBoundingClientRect();
  return r.width >= window.innerWidth * 0.9 && r.height >= window.innerHeight * 0.9 && visibleLayer(el);
}

function visibleLayer(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0 || el.closest("[hidden], [inert]")) return false;
  const s = getComputedStyle(el);
  return s.visibility !== "hidden" && s.display !== "none";
}

const MODALS = '[role="dialog"][aria-modal="true"], [role="alertdialog"], dialog[open], .modal-backdrop';

function scope(): HTMLElement {
  const menus = [...document.querySelectorAll<HTMLElement>('[role="listbox"], [role="menu"]')].filter(visible);
  const menu = topmost(menus);
  if (menu) return menu;
  const app = document.querySelector<HTMLElement>(".app");
  const shallow = [...document.body.children, ...(app?.parentElement?.children ?? []), ...(app?.children ?? [])] as HTMLElement[];
  const layers = [...new Set([...document.querySelectorAll<HTMLElement>(MODALS)].filter(visibleLayer).concat(shallow.filter(covers)))];
  let top = topmost(layers);
  if (!top) return document.body;
  // A modal nested in it is the scope.
  for (;;) {
    const inner = layers.filter((l) => l !== top && top!.contains(l));
    if (!inner.length) break;
    top = inner[inner.length - 1];
  }
  return top;
}

// What a press on the backdrop of `layer` lands on.
function backdropOf(layer: HTMLElement): HTMLElement {
  for (let e: HTMLElement | null = layer; e && e !== document.body; e = e.parentElement) if (e.matches(".modal-backdrop") || (e !== layer && covers(e))) return e;
  return document.body;
}

function pressOn(el: HTMLElement) {
  const at = { bubbles: true, cancelable: true, clientX: 2, clientY: 2 };
  el.dispatchEvent(new PointerEvent("pointerdown", at));
  el.dispatchEvent(new MouseEvent("mousedown", at));
  el.dispatchEvent(new PointerEvent("pointerup", at));
  el.dispatchEvent(new MouseEvent("mouseup", at));
  el.dispatchEvent(new MouseEvent("click", at));
}

// Rail sections in rail order, drawers opened.
function railOrder(): string[] {
  const l = loadRailLayout();
  return [...l.top, ...l.bottom].flatMap((e) => (isDrawer(e) ? e.items : [e]));
}

const onScreen = (el: HTMLElement) => {
  const r = el.getBoundingClientRect();
  return r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth;
};

function candidates(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter((el) => !el.closest(".gp-ring, .osk") && visible(el));
}

const isText = (el: Element | null) =>
  !!el && (el.tagName === "TEXTAREA" || (el.tagName === "INPUT" && !["checkbox", "radio", "range", "button", "submit", "color"].includes((el as HTMLInputElement).type)));

const DIRS: Record<number, Dir> = { [B.UP]: "up", [B.DOWN]: "down", [B.LEFT]: "left", [B.RIGHT]: "right" };
const PAGE_ACTIONS: ReaderAction[] = ["nextPage", "prevPage", "scrollDown", "scrollUp"];

function sendKey(key: string, target: EventTarget = window) {
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
}

export function GamepadLayer({ readerShown, view }: { readerShown: boolean; view: string }) {
  const shell = useShell();
  const shellRef = useRef(shell);
  shellRef.current = shell;
  const readerRef = useRef(readerShown);
  const viewRef = useRef(view);
  viewRef.current = view;
  const [connected, setConnected] = useState<string | null>(null);
  const [hint, setHint] = useState<[string, string][] | null>(null);
  const [oskFor, setOskFor] = useState<HTMLInputElement | HTMLTextAreaElement | null>(null);
  const ring = useRef<HTMLDivElement>(null);
  const current = useRef<HTMLElement | null>(null);
  const ringShown = useRef(false);
  const reader = useRef(
    createPadReader((b) => {
      if (readerRef.current) {
        const page = PAGE_ACTIONS.some((a) => bindingsStore.get()[a].includes(b));
        return page && (b in DIRS || b === B.LB || b === B.RB) ? { first: 450, every: 200 } : null;
      }
      return b in DIRS ? { first: 400, every: 140 } : null;
    }),
  );

  useEffect(() => {
    readerRef.current = readerShown;
    reader.current.ignoreHeld(pads());
    hideRing();
    current.current = null;
  }, [readerShown]);

  const hideRing = () => {
    ringShown.current = false;
    if (ring.current) ring.current.style.display = "none";
  };
  const placeRing = () => {
    const el = current.current;
    const r = ring.current;
    if (!el || !r || !ringShown.current) return;
    if (!el.isConnected || !visible(el)) {
      current.current = null;
      return hideRing();
    }
    const b = el.getBoundingClientRect();
    const radius = parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0;
    Object.assign(r.style, { display: "block", left: `${b.left - 4}px`, top: `${b.top - 4}px`, width: `${b.width + 8}px`, height: `${b.height + 8}px`, borderRadius: `${radius + 4}px` });
  };
  const highlight = (el: HTMLElement) => {
    current.current = el;
    ringShown.current = true;
    el.scrollIntoView({ block: "nearest", behavior: "smooth" });
    if (!isText(el)) el.focus({ preventScroll: true });
    placeRing();
  };

  const firstCandidate = (root: HTMLElement) => {
    const all = candidates(root);
    const main = all.filter((el) => el.closest("[data-gamepad-main], main.main"));
    const area = main.length ? main : all;
    const shown = area.filter(onScreen);
    const list = shown.length ? shown : area;
    const score = (el: HTMLElement) => {
      const r = el.getBoundingClientRect();
      return 2 * Math.max(0, r.top) + Math.max(0, r.left);
    };
    return list.sort((a, b) => score(a) - score(b))[0] ?? null;
  };

  const screenPress = (b: number) => {
    const root = scope();
    const layer = root !== document.body;
    const cur = current.current && root.contains(current.current) && current.current.isConnected ? current.current : null;
    if (b in DIRS) {
      if (!cur || !ringShown.current) {
        const el = cur ?? firstCandidate(root);
        if (el) highlight(el);
        return;
      }
      const dir = DIRS[b];
      let list = candidates(root).filter((el) => el !== cur);
      const zone = cur.closest("[data-gamepad-zone], .rail, .main");
      if ((dir === "up" || dir === "down") && zone) list = list.filter((el) => zone.contains(el));
      const i = pickNext(cur.getBoundingClientRect(), list.map((el) => el.getBoundingClientRect()), dir);
      if (i >= 0) highlight(list[i]);
      return;
    }
    if (b === B.A) {
      // A hidden ring comes back first.
      if (!cur || !ringShown.current) {
        const el = cur ?? firstCandidate(root);
        if (el) highlight(el);
        return;
      }
      const el = cur;
      if (isText(el)) el.focus();
      else el.click();
      return;
    }
    if (b === B.B) {
      const active = document.activeElement as HTMLElement | null;
      if (isText(active)) return active!.blur();
      if (layer) {
        sendKey("Escape", active ?? root);
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            if (!root.isConnected || !visibleLayer(root)) return;
            const btn = [...root.querySelectorAll<HTMLElement>('button, [role="button"]')].find(
              (x) => visible(x) && isCloseButton(x.getAttribute("aria-label"), x.getAttribute("title"), x.textContent),
            );
            if (btn) btn.click();
            else pressOn(backdropOf(root));
          }),
        );
        return;
      }
      if (viewRef.current !== "library") shellRef.current.goLibrary();
      return;
    }
    if ((b === B.LB || b === B.RB) && !layer) {
      const next = railStep(railOrder(), viewRef.current, b === B.RB ? 1 : -1);
      const s = shellRef.current;
      if (next === "library") s.goLibrary();
      else if (next === "settings") s.goSettings();
      else if (next === "organize") s.goOrganize();
      else if (next === "optimize") s.goOptimize();
      else if (next) s.navigate(next as Parameters<typeof s.navigate>[0]);
      current.current = null;
      hideRing();
      return;
    }
    if (b === B.START) {
      hideRing();
      sendKey("/");
    }
  };

  const readerPress = (b: number) => {
    for (const [action] of READER_ACTIONS) {
      if (!bindingsStore.get()[action].includes(b)) continue;
      if (action === "nextChapter" || action === "prevChapter") shellHooks.readerChapter?.(action === "nextChapter" ? 1 : -1);
      else sendKey(ACTION_KEYS[action]!);
    }
  };

  // Connection notices.
  useEffect(() => {
    const seen = new Set<string>();
    const onConnect = (e: GamepadEvent) => {
      const id = e.gamepad.id;
      const kind = controllerKind(id);
      const name = controllerName(id);
      setConnected(id);
      if (seen.has(id)) shellRef.current.push(`🎮 ${name} reconnected`, "info", 3000);
      else {
        seen.add(id);
        shellRef.current.push(
          `🎮 ${name} connected (${KIND_LABELS[kind]}) — ${controllerNavHint(kind)}. In the reader: ${readerControllerHint(kind, bindingsStore.get())}`,
          "info",
          12000,
          { label: "Customize", onClick: () => shellRef.current.goSettings("controller") },
        );
      }
    };
    const onDisconnect = (e: GamepadEvent) => {
      shellRef.current.push(`🎮 ${controllerName(e.gamepad.id)} disconnected`, "info", 4000);
      if (!pads().some((p) => p)) setConnected(null);
    };
    window.addEventListener("gamepadconnected", onConnect);
    window.addEventListener("gamepaddisconnected", onDisconnect);
    if (pads().some((p) => p)) setConnected(pads().find((p) => p)!.id);
    return () => {
      window.removeEventListener("gamepadconnected", onConnect);
      window.removeEventListener("gamepaddisconnected", onDisconnect);
    };
  }, []);

  // Mouse input ends controller mode.
  useEffect(() => {
    let last = { x: -1, y: -1 };
    const off = (e: MouseEvent) => {
      if (!e.isTrusted) return;
      inputMode.controller = false;
      hideRing();
      setHint(null);
    };
    const move = (e: MouseEvent) => {
      if (last.x >= 0 && (e.clientX !== last.x || e.clientY !== last.y)) off(e);
      last = { x: e.clientX, y: e.clientY };
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mousedown", off);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mousedown", off);
    };
  }, []);

  // On-screen keyboard: a text field focused soon after controller input.
  useEffect(() => {
    const onFocus = (e: FocusEvent) => {
      const el = e.target as HTMLInputElement;
      if (!isText(el) || el.readOnly || el.disabled || el.closest(".osk")) return;
      if (Date.now() - inputMode.lastInput <= 700) setOskFor(el);
    };
    document.addEventListener("focusin", onFocus);
    return () => document.removeEventListener("focusin", onFocus);
  }, []);

  // The frame loop, while a controller is connected and the page visible.
  useEffect(() => {
    if (!connected) return;
    let raf = 0;
    let hintTimer = 0;
    const tick = () => {
      raf = requestAnimationFrame(tick);
      if (document.hidden) return;
      const list = pads();
      let any = false;
      reader.current.frame(list, performance.now(), (b) => {
        any = true;
        if (inputMode.capture > 0) return;
        if (readerRef.current) readerPress(b);
        else screenPress(b);
      });
      if (!readerRef.current && inputMode.capture === 0) {
        const p = list.find((x) => x);
        const [rx, ry] = [p?.axes[2] ?? 0, p?.axes[3] ?? 0];
        if (Math.abs(rx) > 0.25 || Math.abs(ry) > 0.25) {
          any = true;
          scrollBy(rx, ry);
        }
      }
      if (any) {
        inputMode.controller = true;
        inputMode.lastInput = Date.now();
        window.clearTimeout(hintTimer);
        if (readerRef.current) {
          setHint([["", readerControllerHint(controllerKind(p0(list)), bindingsStore.get())]]);
          hintTimer = window.setTimeout(() => setHint(null), 3500);
        }
      }
      placeRing();
    };
    raf = requestAnimationFrame(tick);
    const every = window.setInterval(() => {
      if (readerRef.current || !inputMode.controller) return;
      const kind = controllerKind(p0(pads()));
      const ctx = isText(document.activeElement) ? "typing" : scope() !== document.body ? "layer" : "screen";
      const next = screenHints(kind, ctx, viewRef.current === "library");
      setHint((h) => (JSON.stringify(h) === JSON.stringify(next) ? h : next));
    }, 250);
    return () => {
      cancelAnimationFrame(raf);
      window.clearInterval(every);
      window.clearTimeout(hintTimer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the loop reads the latest state through refs; it restarts only when a pad connects or leaves
  }, [connected]);

  const scrollBy = (x: number, y: number) => {
    const root = scope();
    const cur = current.current && root.contains(current.current) ? current.current : null;
    const probe = document.elementFromPoint(window.innerWidth * 0.6, window.innerHeight * 0.5) as HTMLElement | null;
    let el: HTMLElement | null = cur ?? (probe && root.contains(probe) ? probe : root);
    while (el && el !== document.body) {
      const s = getComputedStyle(el);
      if (/(auto|scroll)/.test(s.overflowY + s.overflowX) && (el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth)) break;
      el = el.parentElement;
    }
    (el ?? document.scrollingElement)?.scrollBy(Math.abs(x) > 0.25 ? 22 * x : 0, Math.abs(y) > 0.25 ? 22 * y : 0);
  };

  return (
    <>
      <div className="gp-ring" ref={ring} aria-hidden="true" />
      {hint && connected && !oskFor && (
        <div className="gp-hints" role="status">
          {hint.map(([keys, what]) => (
            <span key={keys + what}>
              {keys && <kbd>{keys}</kbd>} {what}
            </span>
          ))}
        </div>
      )}
      {oskFor && <OnScreenKeyboard field={oskFor} onClose={() => setOskFor(null)} />}
    </>
  );
}

function p0(list: (PadLike | null)[]): string {
  return list.find((x) => x)?.id ?? "";
}
