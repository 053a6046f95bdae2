// What features offer one another through the registry (./registry.ts),
// each as its users see it. A provider's own records may hold more; these
// are the parts others rely on.
import type { ComponentType, ReactNode } from "react";
import type { CatalogSeries, PlanVolume } from "./catalog";
import type { AskConfirm } from "./notices";
import type { ReadStore } from "./store";
import type { SeriesRecord } from "./series";
import type { DownloadControl, ReaderChapter, ReaderPage } from "./wire";

// ---- The download queue

export interface QueuedDownload {
  id: string;
  status: string;
  error?: string;
}

// A catalog series as a flow hands it to the queue.
export interface CatalogEntry {
  id?: unknown;
  title?: string;
  author?: unknown;
  description?: unknown;
  genres?: unknown;
  tags?: unknown;
  status?: unknown;
  chaps?: unknown;
  chapters?: unknown;
  volumePlan?: unknown;
  vols?: unknown;
  coverImage?: unknown;
}

export interface QueueRequest {
  series: CatalogEntry;
  mangaId: unknown;
  seriesTitle: string;
  matchTitle: string;
  libraryRoot: string;
  format: string;
  nameTemplate: string | null;
}

export interface DownloadQueueService {
  // false until the main view has started the queue
  running(): boolean;
  items(): readonly QueuedDownload[];
  // entries whose status is "active"
  activeCount(): number;
  // told on every change of the list
  subscribe(fn: () => void): () => void;
  // the new entry's id
  enqueue(req: QueueRequest): Promise<string> | string;
}

// The queue's part of the phone's control intake: true when the control
// named one of its downloads (it acted on it), false to let a "cancel" fall
// through to the remote jobs.
export interface DownloadControls {
  handle(control: DownloadControl): boolean;
  subscribe(fn: () => void): () => void;
}

// ---- Discover's downloads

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

// ---- The user's plan changes

// The download plans' changes to the catalog's volume plans.
export interface PlanOverrides {
  // True when any series has an override.
  any(): boolean;
  withPlanOverride(series: CatalogSeries): CatalogSeries;
}

// ---- The user's collections

export interface CollectionRef {
  id: string;
  name: string;
  // catalog ids of the series in it
  ids: readonly (string | number)[];
}

export interface UserCollections {
  list(): readonly CollectionRef[];
  subscribe(fn: () => void): () => void;
}

// ---- The manga source server

export type LinkSource = { id: string; label: string; icon: string };

export interface SourceServer {
  // The phone's link sources: throws or answers null when the server does
  // not answer a ping made without waking it.
  linkSources(): Promise<LinkSource[] | null>;
  sources(): Promise<{ id: string; base_url: string }[]>;
  search(sourceId: string, query: string): Promise<{ id: unknown; title: string }[]>;
  // A series' address on one source; null when not found.
  findOnSource(sourceId: string, series: { id: string; title: string }): Promise<{ url: string } | null>;
}

// ---- The flow runner

export type SavedFlow = { id: string; name?: string; targets?: readonly unknown[] };
export type FlowTarget = { title: string; id: string | null; path: string };

export interface FlowRunner {
  saved(): SavedFlow[];
  busy(): boolean;
  // runs a stored flow (by its id) on the series named by title, id or path
  start(flow: SavedFlow, targets: readonly FlowTarget[], mode: "manual" | "auto"): void;
}

// ---- The optimizer's settings

export type OptimizerSettings = {
  format?: string;
  maxWidth?: number;
  maxHeight?: number;
  quality?: number;
  threads?: number;
  grayscale?: boolean;
};

export interface Optimizer {
  // the Optimize screen's settings; null when none were saved
  settings(): OptimizerSettings | null;
}

// ---- The Settings screen's places

// Other features' cards by their anchor on the Settings screen.
export type SettingsCards = Readonly<Record<string, ComponentType>>;

// ---- The Plugins screen's places

export type PluginPill = "On" | "Off" | "Connected" | "Starting up…" | "Installed · stopped" | "Paused · starts when needed" | "Not connected";

export interface PluginFeature {
  text: string;
  soon?: boolean;
}

// What a card of the Plugins screen shows.
export interface PluginCardProps {
  id: string;
  name: string;
  icon: ReactNode;
  gradient: [string, string];
  about: ReactNode;
  pill: PluginPill;
  tagline: ReactNode;
  fresh?: string;
  version?: string;
  features: PluginFeature[];
  notes?: { pending: { rawJson?: unknown } | null; onInstall(): void };
  note: ReactNode;
  children?: ReactNode;
}

// What the Plugins screen hands each feature's card: the card frame and
// the screen's own pieces.
export interface PluginCardEnv {
  Card: ComponentType<PluginCardProps>;
  Toggle: ComponentType<{ on: boolean; set(v: boolean): void }>;
  ready(...lines: string[]): PluginFeature[];
  soon(...lines: string[]): PluginFeature[];
  // the plug-in's version, from its release notes
  version(id: string): string;
  // the release notes' banner: the pending update and its install
  notes: NonNullable<PluginCardProps["notes"]>;
  // the note of a card whose feature this build does not have
  notOffered: string;
}

// The features' cards, in the screen's order (loaded with the screen).
export type PluginCards = readonly { id: string; Card: ComponentType<PluginCardEnv> }[];

// ---- The reader's places

// The card shown on the last page of the last chapter.
export interface EndCardProps {
  title: string;
  // chapters read, counting the last
  chapterPosition: number;
  onDownloads(): void;
}
export interface ReaderEndCard {
  // whether the card has something to show for this series and position
  shows(title: string, chapterPosition: number): boolean;
  Card: ComponentType<EndCardProps>;
}

// The features in the reader's top bar, over its pages and beside them.
// The reader hands each its context on every render and places what it
// gives back; the features are called in a fixed order (translation first:
// Learn and the narrator read its result), so each may use hooks.
export type ReaderMode = "single" | "double" | "webtoon";
export type ReadingDirection = "ltr" | "rtl";

// The part of the reader's state the features follow: a frame behind the
// turn, or live while one of them asks for it (`followsLive`).
export interface ReaderView {
  reader: ReaderPage | null;
  readerNext: ReaderPage | null;
  readerMode: ReaderMode;
  readerDirection: ReadingDirection;
}

// What the features may ask of the reader's controller.
export interface ReaderControl {
  get(): { reader: ReaderPage | null; readerLoading: boolean };
  subscribe(fn: () => void): () => void;
  nextReaderPage(): void;
  // a turn past the gates (a room's "ready" gate)
  forceNextPage(): void;
  openReaderPage(chapter: number, page: number): Promise<void> | void;
  setAutoTurn(on: boolean): void;
  setBubbleOrder(order: ReadingDirection): void;
  // a gate the next turn asks first; true: it took the turn
  setNextGate(fn: (() => boolean) | null): void;
  imposeLayout(layout: "" | "single" | "double"): void;
}

export interface ReaderContext {
  // the reader is the screen shown
  active: boolean;
  series: SeriesRecord | null;
  title: string;
  view: ReaderView;
  mode: ReaderMode;
  book: boolean;
  direction: ReadingDirection;
  bubbleOrder: ReadingDirection;
  autoTurn: boolean;
  chapterLabel: string;
  // the chapter open (null before one is)
  chapter: number | null;
  // the page open in its chapter, -1 before one is
  page: number;
  chapters: ReaderChapter[];
  volumes: { n: number; startIndex: number }[];
  // the open volume's name, for saved translations
  volumeLabel: string;
  // the pages in view, and the open volume's pages
  inView: string[];
  volumePages: string[];
  // the end card shows: reading aloud stops
  endCardShown: boolean;
  controller: ReaderControl;
  // opens chapter and page once the reader has settled on its series
  goTo(chapter: number, page: number): void;
  // a hook: the open volume's cover from the library, asked only while wanted
  useVolumeCover(wanted: boolean): string;
}

// The translation of the pages in view, as the features after it read it.
// The translation room hands its whole service record; these are the parts
// the reader's places rely on.
export interface ReaderTranslationState {
  readonly active: boolean;
  readonly waiting: boolean;
  readonly source: string;
  readonly target: string;
  readonly speechArgs: Record<string, unknown> | null;
}
export type TranslatedContext = ReaderContext & { translation: ReaderTranslationState };

export interface PageLayerProps {
  address: string;
  image(): HTMLImageElement | null;
}

// What one feature places in the reader on this render.
export interface ReaderPart {
  // top-bar buttons, after the series' title
  buttons?: ReactNode;
  // around the pages: what its page layer reads
  wrapPages?(pages: ReactNode): ReactNode;
  // right after the pages (a banner)
  afterPages?: ReactNode;
  // menus and side panels, after the settings pop-over
  panels?: ReactNode;
  // layers over everything but the end card
  layers?: ReactNode;
  // a menu of its own is open: the bars stay
  holdsBars?: boolean;
  // the reader follows its state live, not a frame behind
  followsLive?: boolean;
  // the next-page button's title
  nextTitle?: string;
  // a key outside text fields and dialogs; true: taken
  onKey?(e: KeyboardEvent, inField: boolean): boolean;
}

export interface ReaderFeature<C extends ReaderContext = TranslatedContext, Out extends object = object> {
  use(ctx: C): ReaderPart & Out;
  // drawn over each page shown
  PageLayer?: ComponentType<PageLayerProps>;
}
export type ReaderTranslateFeature = ReaderFeature<ReaderContext, { translation: ReaderTranslationState }>;
// A feature's reader code loads with the reader, not at start-up.
export type LoadFeature<F> = () => Promise<F>;
