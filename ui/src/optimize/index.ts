// The Optimize feature: its screen state, for the shell (made at start-up,
// busy mark of the rail) and for callers that read the saved profiles.
export { optimizerSettings, optimizeState, useOptimizeBusy } from "./state";
export { optimizeProfiles } from "./settings";
export type { OptimizeProfile } from "./logic";
