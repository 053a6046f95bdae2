// What other features use of the page editor.
export { afterPageEdit, editorTarget, openPageEditor, undoEdit, type EditorTarget } from "./api";
export { addCoversToVolumes, type CoverTarget } from "./covers";
export { CoverDialogHost, coverTarget } from "./CoverDialogHost";
export { PageEditorHost } from "./PageEditorHost";
