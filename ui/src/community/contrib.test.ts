import { describe, expect, it, vi } from "vitest";
import { AccountHttpError } from "../account";
import { checkDecisions, loadBoard, myContributions, reviewContribution, SEEN_KEY, UNAVAILABLE, withdrawContribution, type Api, type ContributionItem } from "./contrib";

const failing = (err: unknown): Api => ({ request: () => Promise.reject(err) });

describe("contribution failures", () => {
  it.each([
    [new AccountHttpError("HTTP 404", 404), UNAVAILABLE],
    [new AccountHttpError("HTTP 503", 503), UNAVAILABLE],
    [new SyntaxError("Unexpected token <"), UNAVAILABLE],
    [new AccountHttpError("You have 10 contributions in review.", 404), "You have 10 contributions in review."],
    [new AccountHttpError("HTTP 500", 500), "HTTP 500"],
    [new Error("Sign in to continue."), "Sign in to continue."],
  ])("%s", async (err, message) => {
    await expect(myContributions(failing(err))).rejects.toThrow(message);
    await expect(withdrawContribution("x", failing(err))).rejects.toThrow(message);
  });

  it("review sends edited fields only when approving", async () => {
    const request = vi.fn(async () => undefined);
    await reviewContribution("a/1", "approve", "  ok ", { title: "T" }, { request });
    await reviewContribution("a/1", "reject", " ", { title: "T" }, { request });
    expect(request.mock.calls).toEqual([
      ["/api/contrib/item/a%2F1/review", { method: "POST", body: JSON.stringify({ action: "approve", reason: "ok", fields: { title: "T" } }) }],
      ["/api/contrib/item/a%2F1/review", { method: "POST", body: JSON.stringify({ action: "reject", reason: null }) }],
    ]);
  });
});

describe("request board", () => {
  it("uses the user's own requests when the whole board fails", async () => {
    const api: Api = {
      request: async <T,>(path: string) => {
        if (path === "/api/requests/all") throw new AccountHttpError("HTTP 500", 500);
        return { requests: [{ id: "1", type: "bug", title: "x", status: "new" }] } as T;
      },
    };
    expect(await loadBoard(api)).toEqual([{ id: "1", type: "bug", title: "x", status: "new", mine: true }]);
  });
  it("fails with the message of the own requests' failure", async () => {
    await expect(loadBoard(failing(new AccountHttpError("HTTP 502", 502)))).rejects.toThrow("HTTP 502");
  });
});

describe("decision check", () => {
  it("stores on the first run, then reports each decision once and refreshes on approval", async () => {
    let items: ContributionItem[] = [
      { id: "a", kind: "new", status: "approved", series_title: "Old", points: 10 },
      { id: "b", kind: "edit", status: "pending", series_title: "Night Owl" },
      { id: "c", kind: "edit", status: "pending", series_title: "Dune" },
    ];
    const mem = new Map<string, string>();
    const d = {
      load: async () => ({ items, admin: false, max_pending: 10, month: {}, all: {} }),
      get: (k: string) => mem.get(k) ?? null,
      set: (k: string, v: string) => void mem.set(k, v),
      log: vi.fn(),
      toast: vi.fn(() => 0),
      refreshCatalog: vi.fn(),
    };
    await checkDecisions(d);
    expect(d.toast).not.toHaveBeenCalled();
    expect(JSON.parse(mem.get(SEEN_KEY)!)).toEqual({ a: "approved", b: "pending", c: "pending" });
    items = [items[0], { ...items[1], status: "approved", points: 3 }, { ...items[2], status: "rejected", reason: "No source" }];
    await checkDecisions(d);
    await checkDecisions(d);
    expect(d.log.mock.calls).toEqual([
      ["contribApproved", { title: "Night Owl", points: 3, reason: "" }],
      ["contribDeclined", { title: "Dune", points: 0, reason: "No source" }],
    ]);
    expect(d.toast.mock.calls).toEqual([
      ["“Night Owl” was approved: +3 pts.", "success"],
      ["“Dune” wasn't approved: No source", "info"],
    ]);
    expect(d.refreshCatalog).toHaveBeenCalledTimes(1);
  });
});
