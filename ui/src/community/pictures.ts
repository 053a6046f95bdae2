// Photos and banners reduced in a canvas before upload.
import { BANNER_GIF_MAX, BANNER_GIF_TOO_BIG, bannerCrop, GIF_TOO_BIG, PHOTO_GIF_MAX, photoCrop, UNREADABLE, type Crop } from "./profile";

export function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(new Error(UNREADABLE));
    r.readAsDataURL(file);
  });
}

async function decode(file: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(file);
  } catch {
    throw new Error(UNREADABLE);
  }
}

export function drawJpeg(bitmap: CanvasImageSource, crop: Crop, quality: number): string {
  const canvas = document.createElement("canvas");
  canvas.width = crop.w;
  canvas.height = crop.h;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(UNREADABLE);
  ctx.drawImage(bitmap, crop.sx, crop.sy, crop.sw, crop.sh, 0, 0, crop.w, crop.h);
  return canvas.toDataURL("image/jpeg", quality);
}

const isGif = (f: Blob) => f.type === "image/gif";

// `image` to send, and for a GIF the still beside it.
export async function processPhoto(file: Blob): Promise<{ image: string; still?: string }> {
  if (isGif(file) && file.size > PHOTO_GIF_MAX) throw new Error(GIF_TOO_BIG);
  const bmp = await decode(file);
  const still = drawJpeg(bmp, photoCrop(bmp.width, bmp.height), 0.88);
  bmp.close?.();
  if (isGif(file)) return { image: await readDataUrl(file), still };
  return { image: still };
}

export async function processBanner(file: Blob): Promise<string> {
  if (isGif(file)) {
    if (file.size > BANNER_GIF_MAX) throw new Error(BANNER_GIF_TOO_BIG);
    return readDataUrl(file);
  }
  const bmp = await decode(file);
  const out = drawJpeg(bmp, bannerCrop(bmp.width, bmp.height), 0.86);
  bmp.close?.();
  return out;
}
