// What the application component hands to every screen.
import type { SeriesRecord } from "./series";
import { createContext, useContext } from "react";
import type { AskConfirm, PushToast } from "./notices";
import type { PaneView, Side, ViewId } from "./views";

// A series the shell will open in the reader once the library holds it.
export interface PendingOpen {
  path: string;
  volN: number | null;
  chapterIndex: number | null;
  fromFile: boolean;
}

export type GateAnswer = "cancel" | "anyway" | "skip" | "download";
export interface GateRequest {
  title: string;
  body?: string;
  series?: string[];
}

export type SettingsSection = "account" | "downloads" | "discord" | "controller" | "translate" | null;

export interface Shell {
  navigate(view: ViewId): void;
  goLibrary(): void;
  selectRoot(root: string | null): void;
  openSeries(entry: SeriesRecord): void;
  // Opens the reader on the current series at a chapter (and page; by default
  // where that chapter was left).
  readAt(chapterIndex: number, pageIndex?: number | null): void;
  openSeriesInReader(title: string, at?: { volN?: number | null; chapterIndex?: number | null }): boolean;
  goOrganize(): void;
  goOptimize(): void;
  goSettings(section?: SettingsSection): void;
  openOnRight(fn: () => void): void;
  push: PushToast;
  askConfirm: AskConfirm;
  askOrganizeGate(req: GateRequest): Promise<GateAnswer>;
  askBulkOrganizeGate(req: GateRequest): Promise<GateAnswer>;
  currentSeries: SeriesRecord | null;
  pendingOpen: PendingOpen | null;
  clearPendingOpen(): void;
  readerStarted(): void;
  setReaderFullscreen(on: boolean): void;
  selectedRoot: string | null;
  libraryScrollKey: number;
  organizeSeed: string | null;
  optimizeSeed: SeriesRecord | null;
  settingsSection: SettingsSection;
  appVersion: string;
  // registers the element the banner pill is drawn into while it is shown
  onPromoSlot(el: HTMLElement | null, shown: boolean): void;
}

export const ShellContext = createContext<Shell | null>(null);

export function useShell(): Shell {
  const s = useContext(ShellContext);
  if (!s) throw new Error("useShell outside the application component");
  return s;
}

export interface ScreenProps {
  side: Side;
  view: PaneView;
  active: boolean;
}
