// The features placed in the reader, from the registry, in their order:
// translation first (the others read its result), then Learn, the narrator
// and Read Together. They load with the reader's screen; none are placed
// when the composition root has not run.
import type { ComponentType } from "react";
import { registry } from "../model/registry";
import type { PageLayerProps, ReaderFeature, ReaderTranslateFeature, ReaderTranslationState } from "../model/services";

const NO_TRANSLATION: ReaderTranslationState = { active: false, waiting: false, source: "", target: "", speechArgs: null };
const NOTHING: ReaderFeature = { use: () => ({}) };

export interface ReaderFeatures {
  translate: ReaderTranslateFeature;
  others: readonly ReaderFeature[];
  // over each page, in the features' order
  pageLayers: readonly ComponentType<PageLayerProps>[];
}

let features: ReaderFeatures = { translate: { use: () => ({ translation: NO_TRANSLATION }) }, others: [], pageLayers: [] };
let loading: Promise<void> | null = null;

export function loadReaderFeatures(): Promise<void> {
  loading ??= (async () => {
    const load = <F>(l: (() => Promise<F>) | undefined, none: F) => (l ? l() : Promise.resolve(none));
    const [translate, ...others] = await Promise.all([
      load(registry.get("readerTranslate"), features.translate),
      ...[registry.get("readerLearn"), registry.get("readerNarrator"), registry.get("readerTogether")].map((l) => load(l, NOTHING)),
    ]);
    const pageLayers = [translate, ...others].flatMap((f) => (f.PageLayer ? [f.PageLayer] : []));
    features = { translate, others, pageLayers };
  })().catch((e: unknown) => {
    loading = null;
    throw e;
  });
  return loading;
}

// After loadReaderFeatures (the reader's screen waits for it).
export const readerFeatures = (): ReaderFeatures => features;
