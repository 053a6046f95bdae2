// Scales a page to ≤ 2000 px and encodes it as JPEG 0.85, off the page's
// main thread.
import { fitSize } from "./fit";

interface Scope {
  onmessage: ((e: MessageEvent<{ id: number; bitmap: ImageBitmap }>) => void) | null;
  postMessage(m: unknown, transfer?: Transferable[]): void;
}
const scope = self as unknown as Scope;

scope.onmessage = async ({ data: { id, bitmap } }) => {
  try {
    const { w, h } = fitSize(bitmap.width, bitmap.height);
    const canvas = new OffscreenCanvas(w, h);
    canvas.getContext("2d")!.drawImage(bitmap, 0, 0, w, h);
    bitmap.close();
    const bytes = await (await canvas.convertToBlob({ type: "image/jpeg", quality: 0.85 })).arrayBuffer();
    scope.postMessage({ id, bytes, w, h }, [bytes]);
  } catch (err) {
    scope.postMessage({ id, error: String(err) });
  }
};
