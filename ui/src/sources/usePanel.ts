// The panel's state while the Plugins screen shows: refreshed once the screen
// has painted, then every 3.5 s until a server answers.
import { useEffect, useMemo, useRef, useState } from "react";
import { afterPaint } from "../model/store";
import { hasBackend } from "../platform";
import { INITIAL, ownServerUrl, panelActions, REFRESH_EVERY_MS, type PanelState } from "./panel";

export function useSuwayomiPanel() {
  const [s, setS] = useState<PanelState>(() => ({ ...INITIAL, managed: hasBackend(), ownUrl: ownServerUrl() }));
  const ref = useRef(s);
  ref.current = s;
  const actions = useMemo(
    () =>
      panelActions(
        () => ref.current,
        (p) => {
          ref.current = { ...ref.current, ...p };
          setS(ref.current);
        },
      ),
    [],
  );
  const connected = !!s.ping?.connected;
  // the first status calls wait for the screen's first frame
  useEffect(() => afterPaint(() => void actions.refresh().catch(() => {})), [actions]);
  useEffect(() => {
    if (connected) return;
    const t = setInterval(() => {
      if (!ref.current.busy) void actions.refresh().catch(() => {});
    }, REFRESH_EVERY_MS);
    return () => clearInterval(t);
  }, [actions, connected]);
  return { s, actions, patch: (p: Partial<PanelState>) => setS((ref.current = { ...ref.current, ...p })) };
}
