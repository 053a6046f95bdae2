// What the reader mounts of Learn: its state hook, the top-bar buttons and
// the layer with outlines, status, panel, menu and vocabulary dialog.
export { useLearn, type Learn, type LearnInput } from "./useLearn";
export { LearnButtons, LearnLayer } from "./LearnLayer";
export { VocabDialog } from "./VocabDialog";
// The webview's voices, for the narrator.
export { voicesOf, systemVoices, speechAvailable } from "./speech";
export { dueList, useVocab } from "./vocab";
