// The Optimize feature: its screen state, for the shell (made at start-up,
// busy mark of the rail), for callers that read the saved profiles, and the
// measured series sizes for the Share screen.
export { optimizerSettings, optimizeState, useOptimizeBusy, useSeriesSizes } from "./state";
export { optimizeProfiles } from "./settings";
export type { OptimizeProfile } from "./logic";
