// What Discover needs of the download side, provided by it when it loads:
// the queue's jobs and the download of a series, its volumes or chapters.
import type { ComponentType } from "react";
import { createStore, type ReadStore } from "../model/store";
import type { AskConfirm } from "../model/notices";
import type { CatalogSeries, PlanVolume } from "./types";

export interface DiscoverJob {
  id: string;
  title: string;
  status: string;
  raw?: boolean;
  plan?: { n: number; chapters: number[] }[] | null;
  series?: { id?: string | number; title?: string } | null;
}

export interface DownloadAction {
  key: string;
  plan: PlanVolume[] | null;
  label?: string;
  raw?: boolean;
  force?: boolean;
  // "Download all" of loose chapters (no plan): the chapters it stands for,
  // so owned ones can be left out
  every?: PlanVolume[];
}

export interface DownloadEnv {
  items: readonly DiscoverJob[];
  askConfirm: AskConfirm;
}

export type DownloadOutcome = "queued" | "manual" | "";

export interface DiscoverDownloads {
  jobs: ReadStore<readonly DiscoverJob[]>;
  run(series: CatalogSeries, action: DownloadAction, env: DownloadEnv): Promise<DownloadOutcome>;
  // Pages per chapter number on the series' source.
  pageCounts?(series: CatalogSeries): Promise<Map<number, number>>;
  // Chapter numbers in the library or downloaded.
  ownedChapters?(series: CatalogSeries, items: readonly DiscoverJob[]): Promise<number[]>;
  // Ranges for announced volumes, following the earlier ones.
  suggestRanges?(plan: readonly PlanVolume[], pending: readonly { n: number }[], lastNewChapter: number | null): Map<number, { start: number; end: number }>;
  // The series' page on one of the user's sources; false when not found there.
  openOnSource?(series: CatalogSeries, sourceId: string): Promise<boolean>;
  // The installed sources, for "Open on"; empty when the server is away
  // (or asleep, unless `wake`).
  sources?(wake?: boolean): Promise<{ id: string; label: string }[]>;
  // The volume plan editor and the per-source comparison of a series.
  PlanEditor?: ComponentType<{ series: CatalogSeries; onClose(): void; focusVolume?: number }>;
  SourcesPanel?: ComponentType<{ series: CatalogSeries; onPlugins?: () => void }>;
}

const noJobs = createStore<readonly DiscoverJob[]>([]);
let provided: DiscoverDownloads = { jobs: noJobs, run: async () => "" };

export function provideDiscoverDownloads(d: DiscoverDownloads): void {
  provided = d;
}

export const discoverDownloads = (): DiscoverDownloads => provided;
