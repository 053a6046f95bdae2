// The page editor's keys: in the preview ← → move, Space or Enter chooses,
// R and Shift+R rotate, Delete deletes, C crops, Esc closes it; in the grid
// Esc clears the choice (then closes), Ctrl+A chooses all, R rotates and
// Delete deletes the chosen pages. Typing in a field and a confirmation on
// screen take no keys.
import { useEffect } from "react";
import type { EditorAction, Tile } from "./logic";

export function useEditorKeys(o: {
  off: boolean;
  previewed: Tile | null; // the tile the preview shows, when it is open
  editable: boolean;
  anyChosen: boolean;
  closePreview: () => void;
  dispatch: (a: EditorAction) => void;
  rotate: (by: 90 | 270, id?: number) => void; // one tile, else the chosen ones
  del: (id?: number) => void;
  chooseAll: () => void;
  cancel: () => void;
}): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (o.off) return;
      const el = e.target as HTMLElement | null;
      if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable)) return;
      const k = e.key;
      const t = o.previewed;
      if (t) {
        if (k === "Escape") o.closePreview();
        else if (k === "ArrowLeft") o.dispatch({ type: "previewBy", by: -1 });
        else if (k === "ArrowRight") o.dispatch({ type: "previewBy", by: 1 });
        else if (!o.editable) return;
        else if (k === " " || k === "Enter") o.dispatch({ type: "toggle", id: t.id, shift: false });
        else if (k === "r" || k === "R") o.rotate(e.shiftKey ? 270 : 90, t.id);
        else if (k === "Delete" || k === "Backspace") o.del(t.id);
        else if (k === "c" || k === "C") o.dispatch({ type: "cropMode", on: "toggle" });
        else return;
        e.preventDefault();
        return;
      }
      if (k === "Escape") {
        if (o.anyChosen) o.dispatch({ type: "choose", ids: [] });
        else o.cancel();
      } else if (!o.editable) return;
      else if ((k === "a" || k === "A") && (e.metaKey || e.ctrlKey)) o.chooseAll();
      else if ((k === "r" || k === "R") && o.anyChosen && !e.metaKey && !e.ctrlKey) o.rotate(e.shiftKey ? 270 : 90);
      else if ((k === "Delete" || k === "Backspace") && o.anyChosen) o.del();
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
}
