// What the Duplicates screen asks the backend outside the job queue.
import { hasBackend, invoke } from "../platform";

// The processors the scan may use; 1 when unknown or outside the program.
export async function cpuCount(): Promise<number> {
  if (!hasBackend()) return 1;
  try {
    const n = Number(await invoke("cpu_count"));
    return n > 0 ? n : 1;
  } catch {
    return 1;
  }
}
