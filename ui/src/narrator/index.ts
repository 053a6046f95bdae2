// What the reader and the plug-ins screen mount of the narrator.
export { useNarrator, type Narrator, type NarratorInput } from "./useNarrator";
export { NarratorButtons, NarratorMenu } from "./NarratorControls";
export { NarrationFrame, ReadingContext, type Reading } from "./Highlight";
export { useNarratorPlugin } from "./plugin";
export { narratorSupported } from "./api";
