// What other features use of the share client.
export { running as shareRunning, shareId, forgetDevice } from "./client";
export { openShareWith, sendWant, shareRetry, startShareClient, type ShareSeed, type ShareShell, type WantedItem } from "./notices";
export { AUTO_OFF_CHOICES, shareKeys } from "./settings";
