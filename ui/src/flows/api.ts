// The flow file commands. Outside the desktop program rename, move and copy
// answer the path unchanged, free space answers 0 and metadata does nothing;
// failures of rename, move, copy and metadata reach the caller unchanged.
import { hasBackend, invoke } from "../platform";

export async function flowRenamePath(path: string, newName: string): Promise<string> {
  if (!hasBackend()) return path;
  return invoke("flow_rename_path", { path, newName });
}

export async function flowMovePath(path: string, destDir: string): Promise<string> {
  if (!hasBackend()) return path;
  return invoke("flow_move_path", { path, destDir });
}

export async function flowCopyPath(path: string, destDir: string): Promise<string> {
  if (!hasBackend()) return path;
  return invoke("flow_copy_path", { path, destDir });
}

export async function flowFreeSpace(path: string): Promise<number> {
  if (!hasBackend()) return 0;
  try {
    const n = Number(await invoke("flow_free_space", { path }));
    return Number.isFinite(n) ? n : 0;
  } catch {
    return 0;
  }
}

export async function flowWriteMetadata(seriesPath: string, record: unknown): Promise<void> {
  if (!hasBackend()) return;
  await invoke("flow_write_metadata", { seriesPath, jsonText: JSON.stringify(record, null, 2) });
}

// A count or size for a condition: 0 on any failure or outside the program.
export async function numberOf(cmd: "chapter_count" | "library_bytes", path: string): Promise<number> {
  if (!hasBackend()) return 0;
  try {
    const n = Number(cmd === "chapter_count" ? await invoke(cmd, { path }) : await invoke(cmd, { root: path }));
    return Number.isFinite(n) ? n : 0;
  } catch {
    return 0;
  }
}

export function cancelDownload(): void {
  if (hasBackend()) invoke("suwayomi_cancel_download").catch(() => {});
}
