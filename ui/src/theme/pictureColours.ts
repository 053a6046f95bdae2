// Colours of a cover or picture: drawn at most 48 px on its long side.
import { paletteFromPixels } from "./colour";

function load(src: string | Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    const blobUrl = typeof src === "string" ? null : URL.createObjectURL(src);
    const done = (ok: boolean) => {
      clearTimeout(timer);
      if (blobUrl) URL.revokeObjectURL(blobUrl);
      if (ok) resolve(img);
      else reject(new Error("image did not load"));
    };
    const timer = setTimeout(() => done(false), 10_000);
    img.onload = () => done(true);
    img.onerror = () => done(false);
    if (blobUrl) img.src = blobUrl;
    else {
      img.crossOrigin = "anonymous";
      const u = new URL(src as string, window.location.href);
      u.searchParams.set("cx", "1");
      img.src = u.toString();
    }
  });
}

// The picture's RGBA pixels at most 48 px on its long side; none when it
// does not load within 10 seconds or may not be read (cross-origin).
export async function smallPixels(src: string | Blob): Promise<Uint8ClampedArray | null> {
  let img: HTMLImageElement;
  try {
    img = await load(src);
  } catch {
    return null;
  }
  const k = 48 / Math.max(img.naturalWidth, img.naturalHeight, 1);
  const w = Math.max(1, Math.round(img.naturalWidth * Math.min(1, k)));
  const h = Math.max(1, Math.round(img.naturalHeight * Math.min(1, k)));
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) return null;
  ctx.drawImage(img, 0, 0, w, h);
  try {
    return ctx.getImageData(0, 0, w, h).data;
  } catch {
    return null;
  }
}

// Up to five colours; none when the picture cannot be read.
export async function paletteOf(src: string | Blob): Promise<string[]> {
  const px = await smallPixels(src);
  return px ? paletteFromPixels(px, 5) : [];
}
