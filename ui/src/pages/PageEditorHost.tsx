// Shows the page editor while an editor target is set, and turns its saved
// result into the position remap, the warnings and the toast with Undo.
import { useShell } from "../model/context";
import { errorText } from "../platform";
import { afterPageEdit, editorTarget, undoEdit, useEditorTarget, type PageEditResult } from "./api";
import { savedToastText } from "./logic";
import { PageEditor } from "./PageEditor";

export function PageEditorHost() {
  const shell = useShell();
  const target = useEditorTarget();
  if (!target) return null;
  const close = () => editorTarget.set(null);
  const saved = (r: PageEditResult) => {
    close();
    if (!r.undoId) return;
    afterPageEdit(target.series, r.remap, r.chapterMap);
    for (const w of r.warnings ?? []) shell.push(w, "error", 15000);
    shell.push(savedToastText(r), "success", 12000, {
      label: "Undo",
      onClick: () => {
        undoEdit(r.undoId, target.series).then(
          () => shell.push("Page edits undone.", "success"),
          (e) => shell.push(errorText(e), "error"),
        );
      },
    });
  };
  return <PageEditor key={`${target.path}|${target.indices.join(",")}`} target={target} onClose={close} onSaved={saved} askConfirm={shell.askConfirm} toast={shell.push} />;
}
