// What other features use of the page editor.
export { afterPageEdit, editorTarget, undoEdit, type EditorTarget } from "./api";
export { PageEditorHost } from "./PageEditorHost";
