// The Suwayomi calls that matching and plans make. Tests and benches put a
// fake in their place.
import type { MangaMeta, SearchManga, SourceInfo, SuwayomiChapter } from "../model/suwayomi";

export interface SuwayomiCalls {
  listSources(): Promise<SourceInfo[]>;
  search(sourceId: string, query: string): Promise<SearchManga[]>;
  searchAuthor(sourceId: string, author: string): Promise<SearchManga[]>;
  chapters(mangaId: number, online?: boolean): Promise<SuwayomiChapter[]>;
  seriesDetails(mangaId: number, online?: boolean): Promise<MangaMeta | null>;
}

const offline = (): Promise<never> => Promise.reject(new Error("Suwayomi is not connected"));

export const suwayomi: SuwayomiCalls = {
  listSources: offline,
  search: offline,
  searchAuthor: offline,
  chapters: offline,
  seriesDetails: offline,
};

export function useSuwayomiCalls(calls: SuwayomiCalls): void {
  Object.assign(suwayomi, calls);
}
