// What other features use of this feature.
export { openUpdatePrompt } from "./UpdateHost";
export { checkForUpdates } from "./updater";
