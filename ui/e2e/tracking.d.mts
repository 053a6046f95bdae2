export interface TrackingFake {
  state: {
    log: { at: number; site: string; method: string; path: string; ua: string }[];
    faults: Map<string, { status: number; body?: unknown; headers?: Record<string, string>; once?: boolean }>;
    anilistEntries: Map<number, Record<string, unknown>>;
    malEntries: Map<number, Record<string, unknown>>;
  };
  origins: { anilistApi: string; anilist: string; malApi: string; mal: string };
  close(): Promise<void>;
}
export function startTrackingFake(opts?: { port?: number }): Promise<TrackingFake>;
