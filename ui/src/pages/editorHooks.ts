// The page editor's ways out to the program: loading the target's pages,
// saving the edits with their progress, and the split order kept in the
// browser's storage.
import { useEffect, useState, type Dispatch } from "react";
import type { AskConfirm, PushToast } from "../model/notices";
import { errorText } from "../platform";
import { editorInfo, onPageEditProgress, savePageEdits, type EditorTarget, type PageEditResult } from "./api";
import { plural, type EditorAction, type keepList } from "./logic";

const SPLIT_KEY = "varnel.pages.splitRtl";
const readRtl = () => {
  try {
    return localStorage.getItem(SPLIT_KEY) !== "0";
  } catch {
    return true;
  }
};

// Split spreads right to left (the right half first) or left to right.
export function useSplitRtl(): [boolean, (v: boolean) => void] {
  const [rtl, setRtlState] = useState(readRtl);
  const setRtl = (v: boolean) => {
    setRtlState(v);
    try {
      localStorage.setItem(SPLIT_KEY, v ? "1" : "0");
    } catch {
      /* storage full or off: the choice lasts this session */
    }
  };
  return [rtl, setRtl];
}

export function useEditorInfo(target: EditorTarget, dispatch: Dispatch<EditorAction>): void {
  const indicesKey = target.indices.join(",");
  useEffect(() => {
    let live = true;
    dispatch({ type: "load" });
    editorInfo(target.path, target.indices).then(
      (i) => {
        if (!live || !i) return;
        dispatch({ type: "loaded", info: i });
      },
      (e) => live && dispatch({ type: "failed", error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [target.path, indicesKey]); // eslint-disable-line react-hooks/exhaustive-deps -- the indices arrive as a fresh array each render; indicesKey stands for them
}

type Progress = { done: number; total: number };

// Saving asks first when pages are deleted; the progress shows meanwhile
// and a failure is a toast.
export function useSaveEdits(o: { target: EditorTarget; ask: AskConfirm; onSaved(r: PageEditResult): void; toast: PushToast }) {
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const save = async (sig: string, keep: ReturnType<typeof keepList>, deletedCount: number) => {
    if (saving) return;
    if (deletedCount) {
      const ok = await o.ask({
        title: `Delete ${plural(deletedCount, "page")}?`,
        body: "The pages are removed from the file. You can undo right after saving.",
        okLabel: "Delete & save",
        danger: true,
      });
      if (!ok) return;
    }
    setSaving(true);
    setProgress(null);
    const off = await onPageEditProgress((p) => setProgress({ done: p.done, total: p.total }));
    try {
      const r = await savePageEdits(o.target, sig, keep);
      if (r) o.onSaved(r);
    } catch (e) {
      o.toast(errorText(e), "error", 8000);
    } finally {
      off();
      setSaving(false);
    }
  };
  return { saving, progress, save };
}
