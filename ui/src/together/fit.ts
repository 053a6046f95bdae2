// A streamed page's size: the longer side at most 2000 px.
export const MAX_SIDE = 2000;

export function fitSize(width: number, height: number): { w: number; h: number } {
  const k = Math.min(1, MAX_SIDE / Math.max(width, height));
  return { w: Math.max(1, Math.round(width * k)), h: Math.max(1, Math.round(height * k)) };
}
