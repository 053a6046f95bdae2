// What other features use of this feature.
export { installPendingUpdate, openUpdatePrompt } from "./UpdateHost";
export { checkForUpdates, pendingUpdateStore, type UpdateInfo } from "./updater";
