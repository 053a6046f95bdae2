import { describe, expect, it } from "vitest";
import { reachText } from "../platform/errors";
import { groupByDay, hostFromKey, isErrorStatus, parseDesktopAuth, userFromService } from "./logic";

describe("account rules", () => {
  it.each([
    ["pk_test_" + btoa("auth.example.test$"), "auth.example.test"],
    ["pk_live_" + btoa("clerk.x.app$$"), "clerk.x.app"],
    ["pk_live_%%%", ""],
    ["sk_live_" + btoa("a.b$"), ""],
    ["pk_test_", ""],
  ])("the key %s names the host %j", (key, host) => {
    expect(hostFromKey(key)).toBe(host);
  });

  it.each([
    [{ id: "1", firstName: "Ann", primaryEmailAddress: { emailAddress: "a@x.test" } }, { id: "1", email: "a@x.test", name: "Ann" }],
    [{ id: "2", username: "bee", emailAddresses: [{ emailAddress: "b@x.test" }] }, { id: "2", email: "b@x.test", name: "bee" }],
    [{ id: "3", emailAddresses: [{ emailAddress: "cee@x.test" }] }, { id: "3", email: "cee@x.test", name: "cee" }],
    [{ id: "4" }, { id: "4", email: "", name: "you" }],
  ])("the service's user %j reads as %j", (u, want) => {
    expect(userFromService(u)).toEqual(want);
  });

  it("a desktop record that is missing or unreadable means not linked", () => {
    expect(parseDesktopAuth(null)).toBeNull();
    expect(parseDesktopAuth("{nope")).toBeNull();
    expect(parseDesktopAuth('{"user":{}}')).toBeNull();
    expect(parseDesktopAuth('{"token":"t","user":{"id":"u","name":"N"}}')).toEqual({ token: "t", user: { id: "u", email: "", name: "N" } });
  });

  it("status lines with invalid, expired or Could not are errors", () => {
    expect(["Could not create desktop link code (503)", "This link code has expired.", "invalid code", reachText(new Error("Could not resolve host: varnel.app"), "Varnel")].every(isErrorStatus)).toBe(true);
    expect(isErrorStatus("Waiting for approval in browser…")).toBe(false);
  });

  it("groups consecutive rows of one local day, in the given order", () => {
    const now = new Date(2026, 5, 10, 15, 0).getTime();
    const at = (d: number, h: number) => ({ at: new Date(2026, 5, d, h).getTime() });
    const groups = groupByDay([at(10, 9), at(10, 1), at(9, 20), at(10, 8), at(1, 12)], now, "en-US");
    expect(groups.map((g) => [g.label, g.rows.length])).toEqual([
      ["Today", 2],
      ["Yesterday", 1],
      ["Today", 1],
      ["Mon, Jun 1", 1],
    ]);
    expect(groupByDay([{ at: new Date(2025, 11, 31).getTime() }], now, "en-US")[0].label).toBe("Wed, Dec 31, 2025");
  });
});
