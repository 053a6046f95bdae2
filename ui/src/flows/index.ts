// The Flows feature: the engine made at the interface root, and what the
// shell and the phone bridge use of it.
export { flowEngine, flowRunner, runFlowById, startFlowEngine, useFlowRun, useFlowsBusy } from "./root";
export { readFlows } from "./records";
export type { FlowRun } from "./engine";
export type { DownloadItem, DownloadQueue, SourcesClient } from "./actions";
