// The catalog server's set and take commands as the phone bridge calls
// them. Without a backend a set does nothing and a take answers []; every
// failure is swallowed (the next timer tick tries again).
import type { ActivityRecord, DownloadControl, RemoteTaskReq, TaskStatus } from "../model/wire";
import { hasBackend, invoke } from "../platform";

// One call of each set command at a time: a value published while the
// previous one is on its way waits and replaces any older waiting value, so
// the server never ends on a stale one that arrived late.
const sending = new Map<string, (() => Promise<unknown>) | null>();
async function set(key: string, run: () => Promise<unknown>): Promise<void> {
  if (!hasBackend()) return;
  if (sending.has(key)) return void sending.set(key, run);
  sending.set(key, null);
  for (let next: (() => Promise<unknown>) | null = run; next; ) {
    try {
      await next();
    } catch {
      // forgotten: the next publish sends fresh state
    }
    next = sending.get(key) ?? null;
    sending.set(key, null);
  }
  sending.delete(key);
}

async function take<T>(run: () => Promise<T[]>): Promise<T[]> {
  if (!hasBackend()) return [];
  try {
    const v = await run();
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

export const phoneClient = {
  setReaderState: (reader: unknown) => set("reader", () => invoke("opds_set_reader_state", { reader })),
  setTools: (tools: unknown) => set("tools", () => invoke("opds_set_tools", { tools })),
  setLibraryMeta: (organizable: string[]) => set("meta", () => invoke("opds_set_library_meta", { organizable })),
  setTasks: (items: TaskStatus[]) => set("tasks", () => invoke("opds_set_tasks", { items })),
  setActivity: (items: ActivityRecord[]) => set("activity", () => invoke("opds_set_activity", { items })),
  takeTasks: () => take<RemoteTaskReq>(() => invoke("opds_take_tasks")),
  takeControls: () => take<DownloadControl>(() => invoke("opds_take_controls")),
};

export type PhoneClient = typeof phoneClient;

// The series folders under `roots` that hold loose chapters; a failed
// query counts as none.
export async function looseChapterSeries(roots: string[]): Promise<string[]> {
  if (!hasBackend()) return [];
  try {
    const v = await invoke("loose_chapter_series", { roots });
    return Array.isArray(v) ? v.filter((p): p is string => typeof p === "string") : [];
  } catch {
    return [];
  }
}
