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
