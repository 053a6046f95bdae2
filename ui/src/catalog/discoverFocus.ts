// Opening Discover from elsewhere: searched for a title, or at one series.
import { createStore } from "../model/store";

export interface DiscoverFocus {
  focusQuery: string | null;
  openId: string | null;
}

export const discoverFocus = createStore<DiscoverFocus>({ focusQuery: null, openId: null });

export function focusDiscover(query: string): void {
  discoverFocus.set({ ...discoverFocus.get(), focusQuery: query });
}

export function openInDiscover(id: string): void {
  discoverFocus.set({ ...discoverFocus.get(), openId: id });
}

// The popular-search report: told when a result is opened while the search
// box holds text; the social side fills it.
let report: ((query: string, id: string) => void) | null = null;
export function setPopularSearchReport(fn: ((query: string, id: string) => void) | null): void {
  report = fn;
}
export function reportPopularSearch(query: string, id: string): void {
  const q = query.trim();
  if (q && id) report?.(q, id);
}

// Opening the Requests screen at a request, a new series or a fix; the
// community side fills it at start.
export interface RequestsPreset {
  tab?: "requests" | "contribute";
  title?: string;
  type?: "series";
  fixId?: string;
  newTitle?: string;
}
let requests: ((o: RequestsPreset) => void) | null = null;
export function setRequestsOpener(fn: ((o: RequestsPreset) => void) | null): void {
  requests = fn;
}
export function presetRequests(o: RequestsPreset): void {
  requests?.(o);
}
