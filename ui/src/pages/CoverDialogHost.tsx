// Shows the cover dialog while a cover target is set, and offers Undo once
// the cover is in.
import { useShell } from "../model/context";
import { createStore, useStore } from "../model/store";
import { errorText } from "../platform";
import { afterPageEdit, undoEdit, type PageEditResult } from "./api";
import { CoverDialog } from "./CoverDialog";
import type { CoverTarget } from "./covers";

export const coverTarget = createStore<CoverTarget | null>(null);

export function CoverDialogHost() {
  const shell = useShell();
  const target = useStore(coverTarget);
  if (!target) return null;
  const close = () => coverTarget.set(null);
  const saved = (r: PageEditResult) => {
    close();
    if (!r.undoId) return;
    afterPageEdit(target.series, r.remap, r.chapterMap);
    shell.push(r.deleted ? "Cover replaced." : "Cover added.", "success", 12000, {
      label: "Undo",
      onClick: () => {
        undoEdit(r.undoId, target.series).then(
          () => shell.push("Cover change undone.", "success"),
          (e) => shell.push(errorText(e), "error"),
        );
      },
    });
  };
  return <CoverDialog key={`${target.path}|${target.n}`} target={target} onClose={close} onSaved={saved} />;
}
