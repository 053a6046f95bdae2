// The catalog server's set and take commands as the phone bridge calls
// them. Without a backend a set does nothing and a take answers []; every
// failure is swallowed (the next timer tick tries again).
import type { ActivityRecord, DownloadControl, RemoteTaskReq, TaskStatus } from "../model/wire";
import { hasBackend, invoke } from "../platform";

async function set(run: () => Promise<unknown>): Promise<void> {
  if (!hasBackend()) return;
  try {
    await run();
  } catch {
    // forgotten: the next publish sends fresh state
  }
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
  setReaderState: (reader: unknown) => set(() => invoke("opds_set_reader_state", { reader })),
  setTools: (tools: unknown) => set(() => invoke("opds_set_tools", { tools })),
  setLibraryMeta: (organizable: string[]) => set(() => invoke("opds_set_library_meta", { organizable })),
  setTasks: (items: TaskStatus[]) => set(() => invoke("opds_set_tasks", { items })),
  setActivity: (items: ActivityRecord[]) => set(() => invoke("opds_set_activity", { items })),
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
