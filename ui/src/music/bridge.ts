// The phone's view of the player: the state published through the OPDS
// server, and the phone's music commands.
import { music as keys } from "../model/keys";
import { shellHooks } from "../model/hooks";
import type { MusicTrack } from "../model/music";
import { publishMusicState } from "./api";
import type { MusicPlayer, MusicState } from "./player";

export interface PhoneTrack {
  title: string;
  artist: string;
  album: string;
  art: string;
  youtube: boolean;
}
export interface PhoneState {
  track: PhoneTrack | null;
  playing: boolean;
  time: number;
  duration: number;
  volume: number;
  muted: boolean;
  shuffle: boolean;
  repeat: string;
  position: number;
  queueLength: number;
  upNext: { title: string; artist: string; art: string }[];
  at: number;
}

const webArt = (art: string) => (art.startsWith("https://") ? art : "");

export function phoneState(s: MusicState, record: (p: string) => MusicTrack | undefined, pluginOn: boolean, now: number): PhoneState | null {
  if (!pluginOn) return null;
  const cur = s.index >= 0 ? record(s.queue[s.index]!) : undefined;
  const upNext: PhoneState["upNext"] = [];
  for (let i = s.index + 1; i < s.queue.length && upNext.length < 3; i++) {
    const r = record(s.queue[i]!);
    if (r) upNext.push({ title: r.title ?? "", artist: r.artist ?? "", art: webArt(r.art ?? "") });
  }
  return {
    track: cur
      ? {
          title: cur.title ?? "",
          artist: cur.artist ?? "",
          album: cur.album ?? "",
          art: webArt(cur.art ?? ""),
          youtube: cur.source === "youtube",
        }
      : null,
    playing: s.playing,
    time: Math.max(0, s.time),
    duration: Math.max(0, s.duration),
    volume: s.volume,
    muted: s.muted,
    shuffle: s.shuffle,
    repeat: s.repeat,
    position: s.index >= 0 && cur ? s.index + 1 : 0,
    queueLength: s.queue.length,
    upNext,
    at: now,
  };
}

// Whether `next` differs from what the phone was last told, the time
// allowed to drift 1.5 s from where the last state would be by now.
export function differs(last: PhoneState | null, next: PhoneState | null, now: number): boolean {
  if (last === null || next === null) return last !== next;
  const { time: lt, at: la, ...lr } = last;
  const { time: nt, at: _na, ...nr } = next;
  if (JSON.stringify(lr) !== JSON.stringify(nr)) return true;
  const expected = last.playing ? lt + (now - la) / 1000 : lt;
  return Math.abs(nt - expected) > 1.5;
}

export function runPhoneCommand(p: MusicPlayer, payload: unknown) {
  const { action, value } = (payload ?? {}) as { action?: unknown; value?: unknown };
  const num = Number(value);
  switch (action) {
    case "play":
      return p.resume();
    case "pause":
      return p.pausePlayback();
    case "toggle":
      return p.togglePlay();
    case "next":
      return p.skipNext(false);
    case "prev":
      return p.skipPrevious();
    case "volume":
      if (value !== null && value !== "" && Number.isFinite(num)) p.setVolume(num);
      return;
    case "seek":
      if (value !== null && value !== "" && Number.isFinite(num)) p.seekTo(num);
      return;
    case "mute":
      return p.toggleMute();
    case "shuffle":
      return p.toggleShuffle();
    case "repeat":
      return p.cycleRepeat();
  }
}

// Runs while the main view is shown; the returned function stops it.
export function startPhoneBridge(p: MusicPlayer, send: (music: unknown) => Promise<unknown> = publishMusicState): () => void {
  let last: PhoneState | null | undefined = undefined;
  const push = (force: boolean) => {
    const now = Date.now();
    const next = phoneState(p.snapshot(), (x) => p.record(x), keys.plugin.get(), now);
    if (!force && last !== undefined && !differs(last, next, now)) return;
    last = next;
    send(next).catch(() => {});
  };
  push(true);
  const unsub = p.subscribe(() => push(false));
  const timer = setInterval(() => push(true), 5000);
  const previous = shellHooks.music;
  shellHooks.music = (payload) => {
    if (!keys.plugin.get()) return;
    runPhoneCommand(p, payload);
    push(true);
  };
  return () => {
    unsub();
    clearInterval(timer);
    shellHooks.music = previous;
  };
}
