// Small rules of the plug-ins screen.
export { plural } from "../components/plural";

// Columns by the page's own width.
export function gridColumns(width: number): number {
  if (width <= 680) return 1;
  if (width <= 1040) return 2;
  if (width <= 1400) return 3;
  return 4;
}
