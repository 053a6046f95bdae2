// One small observable value: a getter, a setter that notifies, and a hook.
// A subscriber that throws is reported and does not stop the others.
import { startTransition, useEffect, useRef, useState, useSyncExternalStore } from "react";

export interface Store<T> {
  get(): T;
  set(next: T | ((prev: T) => T)): void;
  subscribe(fn: () => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const subs = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      const v = typeof next === "function" ? (next as (prev: T) => T)(value) : next;
      if (Object.is(v, value)) return;
      value = v;
      for (const fn of [...subs]) {
        try {
          fn();
        } catch (err) {
          console.error("a store subscriber failed", err);
        }
      }
    },
    subscribe(fn) {
      subs.add(fn);
      return () => {
        subs.delete(fn);
      };
    },
  };
}

// What readers of a store may use: no setter.
export type ReadStore<T> = Pick<Store<T>, "get" | "subscribe">;

export function useStore<T>(store: ReadStore<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

// Two records with the same fields, each the same value.
export function sameFields<T extends object>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  const ka = Object.keys(a) as (keyof T)[];
  return ka.length === Object.keys(b).length && ka.every((k) => Object.is(a[k], b[k]));
}

// A part of a store's value: the component redraws only when a field of
// what `pick` returns changes.
export function useStoreSlice<T, S extends object>(store: ReadStore<T>, pick: (v: T) => S): S {
  const last = useRef<S | null>(null);
  const get = () => {
    const next = pick(store.get());
    if (last.current && sameFields(last.current, next)) return last.current;
    last.current = next;
    return next;
  };
  return useSyncExternalStore(store.subscribe, get, get);
}

// Runs `fn` once the next frame has painted; without frames (a hidden page,
// no window) after at most `latestMs`. Returns a cancel.
export function afterPaint(fn: () => void, latestMs = 100): () => void {
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | null = setTimeout(run, latestMs);
  function run() {
    if (timer) clearTimeout(timer);
    if (frame) cancelAnimationFrame(frame);
    timer = null;
    frame = 0;
    fn();
  }
  if (typeof requestAnimationFrame !== "undefined")
    frame = requestAnimationFrame(() => {
      frame = 0;
      // a task queued from the frame's callbacks runs after the frame is drawn
      if (timer) clearTimeout(timer);
      timer = setTimeout(run, 0);
    });
  return () => {
    if (timer) clearTimeout(timer);
    if (frame) cancelAnimationFrame(frame);
    timer = null;
    frame = 0;
  };
}

// The store's value as of the last painted frame: changes reach the
// component after the frame that shows them, at transition priority, so
// its redraw stays out of that frame.
export function useStoreAfterPaint<T>(store: ReadStore<T>): T {
  const [value, setValue] = useState(store.get);
  useEffect(() => {
    let cancel: (() => void) | null = null;
    const catchUp = () => {
      cancel = null;
      startTransition(() => setValue(store.get()));
    };
    const off = store.subscribe(() => {
      cancel ??= afterPaint(catchUp);
    });
    // a change between the first render and this subscription
    catchUp();
    return () => {
      off();
      cancel?.();
    };
  }, [store]);
  return value;
}
