// The zoom of one page view, shared by the page, spread and book areas.
import type { MutableRefObject } from "react";

export type Zoom = { z: number; x: number; y: number };
export const NO_ZOOM: Zoom = { z: 1, x: 0, y: 0 };

export interface ZoomProps {
  zoom: Zoom;
  setZoom: (fn: (cur: Zoom) => Zoom) => void;
  boxRef: MutableRefObject<HTMLDivElement | null>;
  onToggleBars: () => void;
}
