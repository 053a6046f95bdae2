// The session as the reader screen holds it: one per mounted reader, fed
// the reader's position at every render.
import { useEffect, useLayoutEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { normalizeTitle } from "../catalog";
import { switchSetting } from "../model/settings";
import { libraryList } from "../model/library";
import { TogetherSession, type SessionInputs, type SessionState } from "./session";
import { sessionDeps } from "./relay";

export const readTogetherPlugin = switchSetting("varnel.plugins.readtogether", true);
export const lobbySetting = switchSetting("varnel.together.lobby", true);
export const mutedSetting = switchSetting("varnel.together.muted", false);

export interface ReaderHold {
  setNextGate(fn: (() => boolean) | null): void;
  imposeLayout(layout: "" | "single" | "double"): void;
}

export interface TogetherView {
  session: TogetherSession;
  state: SessionState;
  live: boolean;
  isHost: boolean;
}

// Without the downloads' answer: whether the library holds the target's series.
export function libraryHave(target: { series: string }): { state: string } {
  const key = normalizeTitle(target.series);
  return { state: libraryList.entries().some((s) => normalizeTitle(s.title) === key) ? "ready" : "missing" };
}

export function useTogether(enabled: boolean, inputs: SessionInputs, hold: ReaderHold, strip: boolean, make: () => TogetherSession = () => new TogetherSession(sessionDeps())): TogetherView {
  const ref = useRef<TogetherSession | null>(null);
  if (!ref.current) ref.current = make();
  const session = ref.current;
  const state = useSyncExternalStore(
    (fn) => session.subscribe(fn),
    () => session.state,
  );
  // after the render (before the paint, so the host's place goes out at
  // once): following may change the session's state
  useLayoutEffect(() => session.setInputs({ haveOf: libraryHave, ...inputs }));
  useEffect(
    () => () => {
      session.dispose();
      hold.setNextGate(null);
      hold.imposeLayout("");
    },
    [session, hold],
  );
  useEffect(() => {
    if (!enabled && session.state.status !== "idle") session.leave();
  }, [enabled, session]);

  const room = state.room;
  const live = state.status === "live" && !!room;
  const readyMode = live && room.mode === "ready" && !room.lobby;
  useEffect(() => {
    hold.setNextGate(readyMode ? () => (session.setReady(true), true) : null);
  }, [readyMode, session, hold]);
  const layout = live ? room.layout : "";
  useEffect(() => {
    hold.imposeLayout(strip ? "" : layout);
  }, [layout, strip, hold]);

  // The have report: at once and every second while live.
  useEffect(() => {
    if (!live) return;
    const report = () => session.reportHave();
    report();
    const t = setInterval(report, 1000);
    return () => clearInterval(t);
  }, [live, session]);

  return useMemo(() => ({ session, state, live, isHost: live && room.host === room.you }), [session, state, live, room]);
}
