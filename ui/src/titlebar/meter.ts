// The title-bar resource meter: number formats and the visibility-aware poll.
import type { SysStats } from "../model/wire";
import { invoke } from "../platform";

export type { ProcRow, SysStats } from "../model/wire";

export function fetchSysStats(): Promise<SysStats> {
  return invoke("sys_stats");
}

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

export function formatPercent(v: number): string {
  const x = Math.max(0, v);
  return (x < 10 ? x.toFixed(1) : Math.round(x).toString()) + "%";
}

export function formatMemory(bytes: number): string {
  if (bytes >= GIB) {
    const g = bytes / GIB;
    return `${g < 10 ? g.toFixed(1) : Math.round(g)} GB`;
  }
  return `${Math.round(bytes / MIB)} MB`;
}

export function meterTooltip(s: SysStats): string {
  const procs = s.app_processes > 1 ? ` (${s.app_processes} processes)` : "";
  return (
    `Varnel: ${formatPercent(s.app_cpu)} CPU · ${formatMemory(s.app_memory)} RAM${procs}\n` +
    `System: ${formatPercent(s.sys_cpu)} CPU (${s.cpu_count} cores) · ${formatMemory(s.sys_memory_used)} of ${formatMemory(s.sys_memory_total)} RAM in use`
  );
}

export function meterGauges(s: SysStats) {
  const total = s.sys_memory_total || 1;
  return {
    cpu: { value: Math.min(100, s.app_cpu), hot: s.app_cpu >= 80 },
    ram: { value: Math.min(100, (s.app_memory / total) * 100), hot: s.sys_memory_used / total >= 0.9 },
  };
}

// Polls every `everyMs` while the document is visible; an immediate poll
// when it becomes visible again. Returns the stop function.
export function pollWhileVisible(
  poll: () => void,
  everyMs = 2000,
  doc: Pick<Document, "hidden" | "addEventListener" | "removeEventListener"> = document,
): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const start = () => {
    if (timer !== null) return;
    poll();
    timer = setInterval(poll, everyMs);
  };
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const onVis = () => (doc.hidden ? stop() : start());
  doc.addEventListener("visibilitychange", onVis);
  if (!doc.hidden) start();
  return () => {
    stop();
    doc.removeEventListener("visibilitychange", onVis);
  };
}
