// The ways into a room from other screens: join by code, start on a series,
// join a public room (kept pending while its series is missing), and the
// requests the reader's panel carries out once the reader shows.
import { focusDiscover, normalizeTitle } from "../catalog";
import { libraryList } from "../model/library";
import { createStore } from "../model/store";
import type { PushToast } from "../model/notices";
import type { SeriesRecord } from "../model/series";
import type { ViewId } from "../model/views";
import { useEffect, useRef } from "react";
import { useStore } from "../model/store";
import { cleanCode, errorText } from "./text";
import { lobbySetting, type TogetherView } from "./useTogether";
import { lookupRoom, RelayError, type PublicRoom } from "./relay";
import { pluginSwitch, setPluginSwitch } from "../model/plugins";

export interface EntryShell {
  openSeriesInReader(title: string, at?: { volN?: number | null; chapterIndex?: number | null }): boolean;
  navigate(view: ViewId): void;
  push: PushToast;
}

export interface TogetherRequests {
  start: number | null;
  join: { code: string; at: number } | null;
}

export const togetherRequests = createStore<TogetherRequests>({ start: null, join: null });

export function requestStart(now = Date.now()): void {
  togetherRequests.set({ ...togetherRequests.get(), start: now });
}

export function requestJoin(code: string, now = Date.now()): void {
  togetherRequests.set({ ...togetherRequests.get(), join: { code, at: now } });
}

// The panel took the request.
export function ackStart(): void {
  togetherRequests.set({ ...togetherRequests.get(), start: null });
}
export function ackJoin(): void {
  togetherRequests.set({ ...togetherRequests.get(), join: null });
}

// The typed code of the panel's join field, which a join request fills.
export const codeField = createStore("");

const switchOn = () => {
  if (!pluginSwitch("readtogether").get()) setPluginSwitch("readtogether", true);
};

const PENDING_LIFE = 3 * 3600 * 1000;
let pending: { room: PublicRoom; at: number; shell: EntryShell } | null = null;
let unwatch: (() => void) | null = null;

function dropPending(): void {
  pending = null;
  unwatch?.();
  unwatch = null;
}

export const pendingRoom = () => pending?.room ?? null;

// The library series with some but not all chapters read, most read first.
function mostAdvanced(list: SeriesRecord[]): SeriesRecord | undefined {
  return list
    .filter((s) => (s.read ?? 0) > 0 && (s.read ?? 0) < (s.chapters ?? 0))
    .sort((a, b) => (b.read ?? 0) - (a.read ?? 0))[0];
}

const NO_SERIES = "Add a series to your library first: the room opens in the reader.";

// Join by code: "" when the reader opened and the join was requested, else a message.
export async function joinByCode(shell: EntryShell, raw: string): Promise<string> {
  const code = raw.trim().toUpperCase();
  if (!code) return "";
  let room: { series: string } | null;
  try {
    room = await lookupRoom(code);
  } catch (e) {
    return e instanceof RelayError ? e.message : errorText("network");
  }
  switchOn();
  const list = libraryList.entries();
  const key = normalizeTitle(room?.series ?? "");
  const own = key ? list.find((s) => normalizeTitle(s.title) === key) : undefined;
  const pick = own ?? mostAdvanced(list) ?? list[0];
  if (!pick || !shell.openSeriesInReader(pick.title)) return NO_SERIES;
  dropPending();
  requestJoin(code);
  return "";
}

// Start a room on a library series.
export function startOnSeries(shell: EntryShell, title: string): boolean {
  switchOn();
  if (!shell.openSeriesInReader(title)) return false;
  requestStart();
  return true;
}

// Join a listed room: its series opens, or the room waits until the library has it.
export function joinPublicRoom(shell: EntryShell, room: PublicRoom, now = Date.now()): void {
  switchOn();
  if (room.series && shell.openSeriesInReader(room.series)) {
    dropPending();
    requestJoin(room.code);
    return;
  }
  dropPending();
  pending = { room, at: now, shell };
  unwatch = libraryList.subscribe(() => libraryChanged());
  if (room.series) focusDiscover(room.series);
  shell.navigate("discover");
  const who = room.host?.name || "the room";
  shell.push(`Add “${room.series}” to your library to read along with ${who}. You'll get a Join button here once it's in.`, "info", 9000);
}

// Runs when the library list changes while a room is pending.
export function libraryChanged(now = Date.now()): void {
  const p = pending;
  if (!p) return;
  if (now - p.at > PENDING_LIFE) return dropPending();
  const key = normalizeTitle(p.room.series);
  if (!libraryList.entries().some((s) => normalizeTitle(s.title) === key)) return;
  dropPending();
  const whose = p.room.host?.name ? `${p.room.host.name}'s` : "The";
  p.shell.push(`“${p.room.series}” is in your library. ${whose} room may still be open.`, "success", 20000, {
    label: "Join room",
    onClick: () => joinPublicRoom(p.shell, p.room),
  });
}

// The reader's panel carries out a new start or join request.
export function useAutoRequests(t: TogetherView, o: { enabled: boolean; setOpen: (open: boolean) => void; canHost: boolean; signIn: () => void }): void {
  const req = useStore(togetherRequests);
  const latest = useRef({ t, o });
  latest.current = { t, o };
  useEffect(() => {
    if (req.start === null || !o.enabled) return;
    const { t: v, o: opts } = latest.current;
    ackStart();
    opts.setOpen(true);
    if (v.state.status !== "idle") return;
    if (!opts.canHost) return opts.signIn();
    void v.session.create("", lobbySetting.get(), false);
  }, [req.start, o.enabled]);
  useEffect(() => {
    if (!req.join || !o.enabled) return;
    const { t: v, o: opts } = latest.current;
    const code = cleanCode(req.join.code);
    ackJoin();
    opts.setOpen(true);
    if (v.live && v.state.room?.code === code) return;
    if (v.live) v.session.leave();
    codeField.set(code);
    void v.session.join(code);
  }, [req.join, o.enabled]);
}
