// Toasts: short notices in two stacks. Hovering pauses a toast's timer and
// keeps its remaining time; leaving resumes with what was left.
import { useCallback, useEffect, useRef, useState } from "react";
import type { PushToast, ToastAction, ToastKind, ToastPosition } from "../model/notices";
export type { PushToast, ToastAction, ToastKind, ToastPosition } from "../model/notices";

export interface Toast {
  id: number;
  message: string;
  kind: ToastKind;
  action?: ToastAction;
  position: ToastPosition;
}

interface Timer {
  remaining: number;
  start: number;
  handle: ReturnType<typeof setTimeout> | null;
}


export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<number, Timer>());
  const seq = useRef(0);

  const dismiss = useCallback((id: number) => {
    const t = timers.current.get(id);
    if (t?.handle) clearTimeout(t.handle);
    timers.current.delete(id);
    setToasts((list) => list.filter((x) => x.id !== id));
  }, []);

  const arm = useCallback(
    (id: number, ms: number) => {
      const t: Timer = { remaining: ms, start: Date.now(), handle: null };
      if (ms > 0) t.handle = setTimeout(() => dismiss(id), ms);
      timers.current.set(id, t);
    },
    [dismiss],
  );

  const push: PushToast = useCallback(
    (message, kind = "info", duration = 4200, action, position = "br") => {
      const id = ++seq.current;
      setToasts((list) => [...list, { id, message, kind, action, position }]);
      arm(id, duration);
      return id;
    },
    [arm],
  );

  const pause = useCallback((id: number) => {
    const t = timers.current.get(id);
    if (!t || !t.handle) return;
    clearTimeout(t.handle);
    t.handle = null;
    t.remaining = Math.max(0, t.remaining - (Date.now() - t.start));
  }, []);

  const resume = useCallback(
    (id: number) => {
      const t = timers.current.get(id);
      if (!t || t.handle || t.remaining <= 0) return;
      t.start = Date.now();
      t.handle = setTimeout(() => dismiss(id), t.remaining);
    },
    [dismiss],
  );

  useEffect(() => {
    const map = timers.current;
    return () => {
      for (const t of map.values()) if (t.handle) clearTimeout(t.handle);
    };
  }, []);

  return { toasts, push, dismiss, pause, resume };
}

export type ToastApi = ReturnType<typeof useToasts>;

const GLYPH: Record<ToastKind, string> = { success: "✓", error: "!", info: "•" };

function ToastItem({ t, api }: { t: Toast; api: ToastApi }) {
  return (
    <div
      className={`toast toast-${t.kind}`}
      onMouseEnter={() => api.pause(t.id)}
      onMouseLeave={() => api.resume(t.id)}
      onClick={() => api.dismiss(t.id)}
    >
      <span className="toast-glyph" aria-hidden="true">
        {GLYPH[t.kind]}
      </span>
      <span className="toast-message">{t.message}</span>
      {t.action && (
        <button
          type="button"
          className="toast-action"
          onClick={(e) => {
            e.stopPropagation();
            t.action!.onClick();
            api.dismiss(t.id);
          }}
        >
          {t.action.label ?? "View"}
        </button>
      )}
    </div>
  );
}

export function ToastStacks({ api }: { api: ToastApi }) {
  return (
    <>
      {(["br", "tc"] as const).map((pos) => {
        const here = api.toasts.filter((t) => t.position === pos);
        const errors = here.filter((t) => t.kind === "error");
        const others = here.filter((t) => t.kind !== "error");
        return (
          <div key={pos} className={`toast-stack toast-stack-${pos}`}>
            <div role="alert" aria-live="assertive" className="toast-group">
              {errors.map((t) => (
                <ToastItem key={t.id} t={t} api={api} />
              ))}
            </div>
            <div role="status" aria-live="polite" className="toast-group">
              {others.map((t) => (
                <ToastItem key={t.id} t={t} api={api} />
              ))}
            </div>
          </div>
        );
      })}
    </>
  );
}
