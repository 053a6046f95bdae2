import { expect, it } from "vitest";
import { formatElapsed } from "./format";

it.each([
  [0, "0s"],
  [59_999, "59s"],
  [60_000, "1m 0s"],
  [3_599_000, "59m 59s"],
  [3_600_000, "1h 0m"],
  [7_384_000, "2h 3m"],
])("%d ms reads %s", (ms, want) => {
  expect(formatElapsed(ms)).toBe(want);
});
