// The one registry of what features offer one another (services) and the
// places in other screens they fill (slots). Every name is declared here
// with its type; the shell's composition root registers each provider once
// at start-up, and users read them by name. A name nobody provides is a
// fault the composition test reports.
import type {
  DiscoverDownloads,
  DownloadControls,
  DownloadQueueService,
  FlowRunner,
  Optimizer,
  PluginCards,
  PlanOverrides,
  LoadFeature,
  ReaderEndCard,
  ReaderFeature,
  ReaderTranslateFeature,
  SettingsCards,
  SourceServer,
  UserCollections,
} from "./services";

export interface Services {
  downloadQueue: DownloadQueueService;
  downloadControls: DownloadControls;
  discoverDownloads: DiscoverDownloads;
  collections: UserCollections;
  sourceServer: SourceServer;
  flowRunner: FlowRunner;
  optimizer: Optimizer;
  planOverrides: PlanOverrides;
}

export interface Slots {
  readerEndCard: ReaderEndCard;
  // the reader's top-bar buttons, page layers and panels, in this order
  readerTranslate: LoadFeature<ReaderTranslateFeature>;
  readerLearn: LoadFeature<ReaderFeature>;
  readerNarrator: LoadFeature<ReaderFeature>;
  readerTogether: LoadFeature<ReaderFeature>;
  settingsCards: SettingsCards;
  pluginCards: LoadFeature<PluginCards>;
}

export type Provided = Services & Slots;
export type Name = keyof Provided;

// Every declared name: the types make this list complete.
const SERVICES: Record<keyof Services, true> = {
  downloadQueue: true,
  downloadControls: true,
  discoverDownloads: true,
  collections: true,
  sourceServer: true,
  flowRunner: true,
  optimizer: true,
  planOverrides: true,
};
const SLOTS: Record<keyof Slots, true> = {
  readerEndCard: true,
  readerTranslate: true,
  readerLearn: true,
  readerNarrator: true,
  readerTogether: true,
  settingsCards: true,
  pluginCards: true,
};
export const DECLARED: readonly Name[] = [...(Object.keys(SERVICES) as Name[]), ...(Object.keys(SLOTS) as Name[])];

export class Registry {
  private readonly provided = new Map<Name, unknown>();

  provide<K extends Name>(name: K, impl: Provided[K]): void {
    if (this.provided.has(name)) throw new Error(`${name} is provided twice`);
    this.provided.set(name, impl);
  }

  // undefined only before the composition root ran (unit tests, previews)
  get<K extends Name>(name: K): Provided[K] | undefined {
    return this.provided.get(name) as Provided[K] | undefined;
  }

  // the declared names without a provider
  missing(): Name[] {
    return DECLARED.filter((n) => !this.provided.has(n));
  }
}

// The interface's registry, filled by the shell when it starts.
export const registry = new Registry();
