import { afterEach, describe, expect, it, vi } from "vitest";
import { formatMemory, formatPercent, meterGauges, meterTooltip, pollWhileVisible, type SysStats } from "./meter";

const GIB = 1024 ** 3;

describe("meter formats", () => {
  it.each([
    [0, "0.0%"], [9.94, "9.9%"], [9.96, "10.0%"], [10, "10%"], [57.6, "58%"], [130, "130%"],
  ])("percent %s -> %s", (v, s) => expect(formatPercent(v)).toBe(s));

  it.each([
    [GIB, "1.0 GB"], [10 * GIB, "10 GB"], [9.5 * GIB, "9.5 GB"], [GIB - 1, "1024 MB"], [300 * 1024 ** 2, "300 MB"],
  ])("memory %s -> %s", (v, s) => expect(formatMemory(v)).toBe(s));

  const s: SysStats = {
    app_memory: 512 * 1024 ** 2, app_cpu: 4.25, app_processes: 3, sys_memory_used: 14.6 * GIB,
    sys_memory_total: 16 * GIB, sys_cpu: 31, cpu_count: 8, processes: [],
  };
  it("writes the two tooltip lines and the hot flags", () => {
    expect(meterTooltip(s)).toBe("Varnel: 4.3% CPU · 512 MB RAM (3 processes)\nSystem: 31% CPU (8 cores) · 15 GB of 16 GB RAM in use");
    expect(meterTooltip({ ...s, app_processes: 1 }).split("\n")[0]).toBe("Varnel: 4.3% CPU · 512 MB RAM");
    expect(meterGauges(s)).toEqual({ cpu: { value: 4.25, hot: false }, ram: { value: 3.125, hot: true } });
    expect(meterGauges({ ...s, app_cpu: 80, sys_memory_used: 8 * GIB }).cpu.hot).toBe(true);
    expect(meterGauges({ ...s, sys_memory_used: 8 * GIB }).ram.hot).toBe(false);
  });
});

describe("polling", () => {
  afterEach(() => vi.useRealTimers());
  it("stops while hidden and polls at once when shown again", () => {
    vi.useFakeTimers();
    const doc = Object.assign(new EventTarget(), { hidden: false }) as unknown as Document & { hidden: boolean };
    const poll = vi.fn();
    const stop = pollWhileVisible(poll, 2000, doc);
    expect(poll).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(4000);
    expect(poll).toHaveBeenCalledTimes(3);
    (doc as { hidden: boolean }).hidden = true;
    doc.dispatchEvent(new Event("visibilitychange"));
    vi.advanceTimersByTime(10000);
    expect(poll).toHaveBeenCalledTimes(3);
    (doc as { hidden: boolean }).hidden = false;
    doc.dispatchEvent(new Event("visibilitychange"));
    expect(poll).toHaveBeenCalledTimes(4);
    stop();
    vi.advanceTimersByTime(10000);
    expect(poll).toHaveBeenCalledTimes(4);
  });
});
