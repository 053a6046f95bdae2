// Where other readers are shown: the reader profile dialog, the rankings
// dialog, the reader profile page and its way back, and the Read Together
// part of the Social screen, which the shell hands in.
import type { ComponentType } from "react";
import { createStore } from "../model/store";
import type { ViewId } from "../model/views";
import type { BoardId } from "./social";

export interface ReadersState {
  reader: string | null;
  rankings: BoardId | null;
  user: { username: string; from: ViewId | null } | null;
  // Bumped when the Social screen should scroll to its rankings.
  focusRankings: number;
}

export const readers = createStore<ReadersState>({ reader: null, rankings: null, user: null, focusRankings: 0 });

const patch = (p: Partial<ReadersState>) => readers.set({ ...readers.get(), ...p });

let navigate: (v: ViewId) => void = () => undefined;
export function setReadersNavigate(fn: (v: ViewId) => void): void {
  navigate = fn;
}

// Shows the reader profile dialog, replacing the reader already shown.
export function openReader(username: string): void {
  if (username) patch({ reader: username });
}
export const closeReader = () => patch({ reader: null });

export function openRankings(board: BoardId = "chapters"): void {
  patch({ rankings: board });
}
export const closeRankings = () => patch({ rankings: null });

// The reader profile page; `from` is the view to go back to.
export function showUserPage(username: string, current: ViewId | null): void {
  const from = current === "user" ? (readers.get().user?.from ?? "social") : current;
  patch({ user: { username, from }, reader: null, rankings: null });
  navigate("user");
}

export function showRankingsOnSocial(): void {
  patch({ focusRankings: readers.get().focusRankings + 1 });
  navigate("social");
}

export const goView = (v: ViewId) => navigate(v);

// The Read Together section and the public room list, from the shell.
export interface RoomLike {
  code: string;
  series: string;
  label: string;
  lobby: boolean;
  host: { name: string; avatar: string };
  members: number;
}
export interface TogetherSocial {
  listRooms?: () => Promise<RoomLike[]>;
  // Whether the Read Together panel is offered (its plug-in switch).
  available?: () => boolean;
  // Draws the Read Together panel and the public rooms; told the rooms loaded.
  Section?: ComponentType<{ rooms: RoomLike[] | null }>;
}
let together: TogetherSocial = {};
export function setTogetherSocial(t: TogetherSocial): void {
  together = t;
}
export const togetherSocial = (): TogetherSocial => together;
