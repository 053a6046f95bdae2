// Where the video tile goes: {right, bottom} within the window, clamped to
// an 8-pixel margin (its bar stays reachable at the top).
export interface TilePlace {
  right: number;
  bottom: number;
}

export const TILE_DRAG_START = 3;

export function clampTile(t: TilePlace, width: number, area: { w: number; h: number }): TilePlace {
  return {
    right: Math.max(8, Math.min(area.w - width - 8, t.right)),
    bottom: Math.max(8, Math.min(area.h - 60, t.bottom)),
  };
}

// The place after a pointer moved (dx, dy) from where a drag began, or null
// while it has moved no more than the drag threshold.
export function draggedTile(
  start: TilePlace,
  dx: number,
  dy: number,
  width: number,
  area: { w: number; h: number },
): TilePlace | null {
  if (Math.hypot(dx, dy) <= TILE_DRAG_START) return null;
  return clampTile({ right: start.right - dx, bottom: start.bottom - dy }, width, area);
}
