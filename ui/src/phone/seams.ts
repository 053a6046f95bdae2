// What the bridge uses of features still being built elsewhere. Each slot
// holds the least form until its feature lands; wiring one in is one line
// here (e.g. `flowRunner: flowRunner,` with the flows feature imported).
import { flowRunner, readFlows } from "../flows";
import type { DownloadControl } from "../model/wire";
import { optimizerSettings } from "../optimize";
import { downloadControls, findOnSource, sourceServer } from "../sources";
import type { LinkSource, SavedFlow } from "./logic";

export type FlowTarget = { title: string; id: string | null; path: string };
export type FlowRunner = {
  busy(): boolean;
  start(flow: SavedFlow, targets: FlowTarget[], mode: "manual" | "auto"): void;
};

export type OptimizerSettings = {
  format?: string;
  maxWidth?: number;
  maxHeight?: number;
  quality?: number;
  threads?: number;
  grayscale?: boolean;
};

// The manga source server: the phone's link sources (throws or answers null
// when the server does not answer a ping made without waking it), and a
// series' address on one source (null when not found).
export type SourceServer = {
  linkSources(): Promise<LinkSource[] | null>;
  sources(): Promise<{ id: string; base_url: string }[]>;
  findOnSource(sourceId: string, series: { id: string; title: string }): Promise<{ url: string } | null>;
};

// The download queue's part of the control intake: true when the control
// named one of its downloads (it acted on it), false to let a "cancel" fall
// through to the remote jobs.
export type DownloadControls = {
  handle(control: DownloadControl): boolean;
  subscribe(fn: () => void): () => void;
};

export const phoneSeams: {
  savedFlows: () => SavedFlow[];
  flowRunner: FlowRunner | null;
  optimizerSettings: () => OptimizerSettings | null;
  sourceServer: SourceServer | null;
  downloadControls: DownloadControls | null;
} = {
  savedFlows: readFlows,
  flowRunner,
  optimizerSettings,
  sourceServer: { ...sourceServer, findOnSource },
  downloadControls,
};
