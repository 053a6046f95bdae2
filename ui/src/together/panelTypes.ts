// What the reader hands the Read Together panel.
import type { DrawState } from "./DrawOverlay";
import type { TogetherView } from "./useTogether";

export interface LibraryTitle {
  title: string;
  cover?: string;
  bg?: string;
  glyph?: string;
}

export interface PanelProps {
  t: TogetherView;
  page: number;
  canHost: boolean;
  signIn: () => void;
  close: () => void;
  muted: boolean;
  setMuted: (m: boolean) => void;
  name: string;
  setName: (n: string) => void;
  // set when the account has a profile username: no name field then
  identity?: string;
  draw?: DrawState;
  watching?: boolean;
  setWatching?: (on: boolean) => void;
  streaming?: { supported: boolean; viewers: number; status?: string };
  position?: { series: string; chapter: number; label: string };
  chapters?: { index: number; label: string }[];
  volumes?: { n: number; startIndex: number }[];
  library?: LibraryTitle[];
  openProfile?: (user: string) => void;
  // the panel's tab, kept by the reader so a toast can open the chat
  tab?: "chat" | "next";
  setTab?: (tab: "chat" | "next") => void;
}
