import { describe, expect, it } from "vitest";
import { B } from "./controller";
import { createPadReader, type PadLike } from "./pad";

function pad(held: number[], axes: number[] = [0, 0]): PadLike {
  return { index: 0, id: "Test pad", buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: held.includes(i), value: held.includes(i) ? 1 : 0 })), axes };
}

// Runs frames every 16 ms, returning [time, button, repeat] presses.
function run(frames: { until: number; p: PadLike }[], repeat = { first: 450, every: 200 }) {
  const r = createPadReader((b) => (b === B.RIGHT ? repeat : null));
  const out: [number, number, boolean][] = [];
  let t = 0;
  for (const f of frames)
    for (; t <= f.until; t += 16) r.frame([f.p], t, (b, _p, rep) => out.push([t, b, rep]));
  return out;
}

describe("controller reading", () => {
  it("repeats a held direction after the first delay, then at the repeat rate", () => {
    const out = run([{ until: 0, p: pad([]) }, { until: 1100, p: pad([B.RIGHT]) }, { until: 1200, p: pad([]) }]);
    const times = out.map(([t]) => t);
    expect(out.every(([, b]) => b === B.RIGHT)).toBe(true);
    expect(times[0]).toBe(16);
    expect(times[1] - times[0]).toBeGreaterThanOrEqual(450);
    expect(times[1] - times[0]).toBeLessThan(470);
    expect(times[2] - times[1]).toBeGreaterThanOrEqual(200);
    expect(times[2] - times[1]).toBeLessThan(216);
    expect(out.map(([, , r]) => r)).toEqual([false, true, true, true]);
  });

  it("ignores a button held when the controller connects until it is released", () => {
    const out = run([{ until: 500, p: pad([B.A]) }, { until: 600, p: pad([]) }, { until: 700, p: pad([B.A]) }]);
    expect(out).toEqual([[608, B.A, false]]);
    // A button that does not repeat fires once however long it is held.
    expect(run([{ until: 0, p: pad([]) }, { until: 2000, p: pad([B.A]) }])).toHaveLength(1);
  });

  it("reads the left stick as the D-pad with hysteresis", () => {
    const out = run([
      { until: 0, p: pad([]) },
      { until: 32, p: pad([], [0.7, 0]) },
      { until: 64, p: pad([], [0.4, 0]) }, // still pressed: not back within 0.3
      { until: 96, p: pad([], [0.2, 0]) },
      { until: 128, p: pad([], [0.7, 0]) },
      { until: 160, p: pad([], [0, -0.9]) },
    ]);
    expect(out.map(([t, b]) => [t, b])).toEqual([[16, B.RIGHT], [112, B.RIGHT], [144, B.UP]]);
  });
});
