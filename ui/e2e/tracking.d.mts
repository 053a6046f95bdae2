type Entries = Map<number, Record<string, unknown>>;
export interface TrackingFake {
  state: {
    log: { at: number; site: string; method: string; path: string; ua: string; op?: string; newHost?: true }[];
    faults: Map<string, { status: number; body?: unknown; headers?: Record<string, string>; once?: boolean }>;
    anilistEntries: Entries;
    malEntries: Entries;
    mangabakaTokens: Set<string>;
    mangabaka: Entries;
    mangabakaEntries: Entries;
    kitsuClient: { id: string; secret: string };
    kitsuLogins: Map<string, string>;
    kitsu: Entries;
    kitsuEntries: Entries;
    mangaupdatesLogins: Map<string, string>;
    mangaupdates: Entries;
    mangaupdatesEntries: Entries;
    mangaupdatesRatings: Map<number, number>;
    shikimoriClient: { id: string; secret: string };
    shikimori: Entries;
    shikimoriRates: Entries;
    moved: Map<string, string>;
    retired: Set<string>;
  };
  origins: { anilistApi: string; anilist: string; malApi: string; mal: string; mangabakaApi: string; kitsu: string; mangaupdatesApi: string; shikimori: string };
  movedTo(prefix: string): Promise<string>;
  stay(prefix: string): void;
  close(): Promise<void>;
}
export function startTrackingFake(opts?: { port?: number; originsPort?: number }): Promise<TrackingFake>;
