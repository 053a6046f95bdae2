// The background picture: choosing and storing it, and showing it behind
// the app re-tinted for the current scheme under a scrim in `--bg`.
import { createStore, useStore } from "../model/store";
import { backdrop as keys, type BackdropSettings } from "../model/keys";
import { kvDelete, kvGet, kvSet } from "../model/kv";
import { toHex, withAlpha } from "./colour";
import { minScrim, pictureStats, retintPixels, scrimOpacity, strengthCap, type Scheme } from "./backdropMath";

export const BACKDROP_ID = "varnel-backdrop";
const GLASS_STYLE_ID = "varnel-glass";
export const PICTURE_ERROR = "That file couldn't be opened as a picture.";

export interface BackdropState {
  picture: boolean; // a picture is stored
  shown: boolean;
  scrim: number; // least scrim the picture needs on this theme
  cap: number; // highest strength in percent
  preview: string | null; // object URL of the stored picture
}

const store = createStore<BackdropState>({ picture: false, shown: false, scrim: 0, cap: 100, preview: null });

function publish(next: Partial<BackdropState>) {
  store.set((s) => ({ ...s, ...next }));
}

export function useBackdropState(): BackdropState {
  return useStore(store);
}

// The stored picture, read once per run.
let picture: Blob | null | undefined;
const retinted = new Map<Scheme, string>();

async function storedPicture(): Promise<Blob | null> {
  if (picture !== undefined) return picture;
  const v = await kvGet<unknown>(keys.imageKey);
  // a picture chosen or removed meanwhile wins over what was read
  if (picture === undefined) picture = v instanceof Blob ? v : v instanceof ArrayBuffer ? new Blob([v], { type: "image/jpeg" }) : null;
  return picture;
}

function forgetPicture(next: Blob | null) {
  for (const url of retinted.values()) URL.revokeObjectURL(url);
  retinted.clear();
  const old = store.get().preview;
  if (old) URL.revokeObjectURL(old);
  picture = next;
  publish({ picture: !!next, preview: next ? URL.createObjectURL(next) : null });
}

async function decode(blob: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    if (!img.naturalWidth || !img.naturalHeight) throw new Error("empty picture");
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

function canvasOf(img: CanvasImageSource, w: number, h: number): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("no canvas");
  ctx.drawImage(img, 0, 0, w, h);
  return { canvas, ctx };
}

// Width and height scaled so the long side is at most `max`.
function fit(w: number, h: number, max: number): [number, number] {
  const k = Math.min(1, max / Math.max(w, h));
  return [Math.max(1, Math.round(w * k)), Math.max(1, Math.round(h * k))];
}

function jpeg(canvas: HTMLCanvasElement, quality: number): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("no JPEG"))), "image/jpeg", quality),
  );
}

// Scales the file down, stores it with its statistics and switches it on.
// Rejects with PICTURE_ERROR when the file is not a picture.
export async function choosePicture(file: Blob): Promise<void> {
  let blob: Blob;
  let stats;
  try {
    const img = await decode(file);
    const [w, h] = fit(img.naturalWidth, img.naturalHeight, 2400);
    blob = await jpeg(canvasOf(img, w, h).canvas, 0.86);
    const [tw, th] = fit(w, h, 32);
    const [pw, ph] = fit(w, h, 48);
    stats = pictureStats(canvasOf(img, tw, th).ctx.getImageData(0, 0, tw, th).data, canvasOf(img, pw, ph).ctx.getImageData(0, 0, pw, ph).data);
  } catch {
    throw new Error(PICTURE_ERROR);
  }
  await kvSet(keys.imageKey, blob);
  keys.stats.set(stats);
  forgetPicture(blob);
  setBackdrop({ on: true });
}

export async function removePicture(): Promise<void> {
  await kvDelete(keys.imageKey);
  keys.stats.clear();
  forgetPicture(null);
  setBackdrop({ on: false });
}

export function setBackdrop(p: Partial<BackdropSettings>): BackdropSettings {
  const next = { ...keys.settings.get(), ...p };
  keys.settings.set(next);
  void refreshBackdrop();
  return keys.settings.get();
}

async function retintedUrl(blob: Blob, scheme: Scheme): Promise<string> {
  const hit = retinted.get(scheme);
  if (hit) return hit;
  const img = await decode(blob);
  const { canvas, ctx } = canvasOf(img, img.naturalWidth, img.naturalHeight);
  const px = ctx.getImageData(0, 0, canvas.width, canvas.height);
  retintPixels(px.data, scheme);
  ctx.putImageData(px, 0, 0);
  const url = URL.createObjectURL(await jpeg(canvas, 0.88));
  retinted.set(scheme, url);
  return url;
}

// A computed colour ("rgb(...)", "rgba(...)", "color(srgb ...)") as hex, with
// two alpha digits when it is see-through.
export function cssColourToHex(v: string): string | null {
  const s = v.trim();
  if (/^#[0-9a-f]{6}([0-9a-f]{2})?$/i.test(s)) return s.toLowerCase();
  let m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/i.exec(s);
  let rgb: number[] | null = null;
  let a = 1;
  if (m) {
    rgb = [Number(m[1]), Number(m[2]), Number(m[3])];
    if (m[4]) a = m[4].endsWith("%") ? parseFloat(m[4]) / 100 : Number(m[4]);
  } else if ((m = /^color\(srgb\s+([-\d.e]+)\s+([-\d.e]+)\s+([-\d.e]+)(?:\s*\/\s*([\d.]+%?))?\s*\)$/i.exec(s))) {
    rgb = [Number(m[1]) * 255, Number(m[2]) * 255, Number(m[3]) * 255];
    if (m[4]) a = m[4].endsWith("%") ? parseFloat(m[4]) / 100 : Number(m[4]);
  }
  if (!rgb || rgb.some((x) => !Number.isFinite(x))) return null;
  const hex = toHex({ r: rgb[0], g: rgb[1], b: rgb[2] });
  return a >= 1 ? hex : withAlpha(hex, a);
}

// Theme colours as the page resolves them (higher contrast included).
function tokenColours(names: string[]): Record<string, string> {
  const probe = document.createElement("span");
  probe.style.display = "none";
  document.body.appendChild(probe);
  const out: Record<string, string> = {};
  for (const n of names) {
    probe.style.color = `var(${n})`;
    out[n] = cssColourToHex(getComputedStyle(probe).color) ?? "#000000";
  }
  probe.remove();
  return out;
}

function currentScheme(root: HTMLElement): Scheme {
  return getComputedStyle(root).colorScheme.includes("light") ? "light" : "dark";
}

function glassCss(t: Record<string, string>): string {
  const sel = "html:root.glass.has-backdrop";
  const solid = (hex: string) => hex.slice(0, 7);
  return (
    `${sel} { --card: ${withAlpha(solid(t["--card"]), 0.38)}; --card2: ${withAlpha(solid(t["--card2"]), 0.5)}; ` +
    `--chrome: ${withAlpha(solid(t["--panel"]), 0.5)}; }\n` +
    `${sel}:not(.high-contrast) { --line: ${withAlpha(solid(t["--text"]), 0.14)}; }`
  );
}

function hide(root: HTMLElement) {
  document.getElementById(BACKDROP_ID)?.remove();
  root.classList.remove("has-backdrop", "glass");
}

let seq = 0;

// Shows, updates or hides the picture for the current settings and theme.
export async function refreshBackdrop(root: HTMLElement = document.documentElement): Promise<void> {
  const my = ++seq;
  const s = keys.settings.get();
  const blob = await storedPicture();
  if (my !== seq) return;
  if (blob && !store.get().preview) publish({ picture: true, preview: URL.createObjectURL(blob) });
  root.classList.remove("glass");
  const scheme = currentScheme(root);
  const t = tokenColours(["--faint", "--accent-text", "--bg", "--card", "--card2", "--panel", "--text"]);
  if (s.glass && s.on && root.classList.contains("has-backdrop")) root.classList.add("glass");
  const scrim = minScrim(keys.stats.get(), scheme, [t["--faint"], t["--accent-text"]], t["--bg"].slice(0, 7));
  publish({ scrim, cap: strengthCap(scrim) });
  if (!blob || !s.on) {
    hide(root);
    publish({ shown: false });
    return;
  }
  let url: string;
  try {
    url = await retintedUrl(blob, scheme);
  } catch {
    url = "";
  }
  if (my !== seq) return;
  if (!url) {
    hide(root);
    publish({ shown: false });
    return;
  }
  let el = document.getElementById(BACKDROP_ID);
  if (!el) {
    el = document.createElement("div");
    el.id = BACKDROP_ID;
    el.setAttribute("aria-hidden", "true");
    el.innerHTML = '<div class="backdrop-picture"></div><div class="backdrop-scrim"></div>';
  }
  if (document.body.firstChild !== el) document.body.prepend(el);
  const pic = el.firstElementChild as HTMLElement;
  pic.style.backgroundImage = `url("${url}")`;
  pic.style.backgroundPosition = `center ${s.position}`;
  pic.style.filter = s.blur > 0 ? `blur(${s.blur}px)` : "";
  (el.lastElementChild as HTMLElement).style.opacity = String(scrimOpacity(s.strength, scrim));
  root.classList.add("has-backdrop");
  if (s.glass) {
    let style = document.getElementById(GLASS_STYLE_ID);
    if (!style) {
      style = document.createElement("style");
      style.id = GLASS_STYLE_ID;
      document.head.appendChild(style);
    }
    style.textContent = glassCss(t);
    root.classList.add("glass");
  }
  publish({ shown: true });
}
