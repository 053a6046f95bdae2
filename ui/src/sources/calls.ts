// The Suwayomi calls that matching and plans make, through the layer's
// wrappers. Tests and benches put a fake in their place.
import type { MangaMeta, SearchManga, SourceInfo, SuwayomiChapter } from "../model/suwayomi";
import { chapters, listSources, search, searchAuthor, seriesDetails } from "./api";

export interface SuwayomiCalls {
  listSources(): Promise<SourceInfo[]>;
  search(sourceId: string, query: string): Promise<SearchManga[]>;
  searchAuthor(sourceId: string, author: string): Promise<SearchManga[]>;
  chapters(mangaId: number, online?: boolean): Promise<SuwayomiChapter[]>;
  seriesDetails(mangaId: number, online?: boolean): Promise<MangaMeta | null>;
}

export const suwayomi: SuwayomiCalls = {
  listSources: () => listSources(),
  search: (id, q) => search(id, q),
  searchAuthor: (id, a) => searchAuthor(id, a),
  chapters: (id, online = true) => chapters(id, online),
  seriesDetails: (id, online = true) => seriesDetails(id, online),
};

export function setSuwayomiCalls(calls: Partial<SuwayomiCalls>): void {
  Object.assign(suwayomi, calls);
}
