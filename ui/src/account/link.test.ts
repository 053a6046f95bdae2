import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeAccount, type FakeAccountService } from "./fake.testing";
import { accountStore, accountToken, exchangeDesktopCode, pollDesktopLink, resetAccountForTesting, startDesktopLink } from "./state";

const where = vi.hoisted(() => ({ origin: "" }));
vi.mock("./origins", () => ({
  serviceOrigins: async () => ({ account: where.origin, web: where.origin, authScript: "", authScriptIntegrity: "" }),
}));

let fake: FakeAccountService;
beforeAll(async () => {
  fake = await startFakeAccount();
  where.origin = fake.origin;
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.clearFaults();
  resetAccountForTesting();
});

describe("desktop link operations", () => {
  it.each([
    { name: "a refused start", run: () => startDesktopLink(), fault: ["/api/desktop/start", { status: 503 }], error: "Could not create desktop link code (503)" },
    { name: "a poll without its secret", run: () => pollDesktopLink({ code: "A", secret: "" }), error: "Missing desktop link code." },
    { name: "a refused poll with a detail", run: () => pollDesktopLink({ code: "NOPE", secret: "x" }), error: "This link code is invalid. Generate a new code." },
    { name: "a refused poll without one", run: () => pollDesktopLink({ code: "A", secret: "x" }), fault: ["/api/desktop/poll", { status: 500, html: true }], error: "Desktop link failed (500)" },
    { name: "an empty code", run: () => exchangeDesktopCode("   "), error: "Enter the desktop code" },
    { name: "an unknown code", run: () => exchangeDesktopCode("ZZZ"), error: "That desktop code is invalid or expired." },
    { name: "a refused exchange without a detail", run: () => exchangeDesktopCode("ZZZ"), fault: ["/api/desktop/exchange", { status: 502, html: true }], error: "Desktop code failed (502)" },
  ] as const)("$name fails with its sentence", async ({ run, fault, error }) => {
    if (fault) fake.fault(fault[0], fault[1]);
    await expect(run()).rejects.toThrow(error);
    expect(accountStore.get().user).toBeNull();
  });

  it("a pending poll changes nothing; an approved one stores the record and signs in", async () => {
    const link = await startDesktopLink();
    expect(await pollDesktopLink(link)).toEqual({ status: "pending" });
    expect(await accountToken()).toBe("");
    fake.approve(link.code);
    const answer = await pollDesktopLink(link);
    expect(answer.status).toBe("approved");
    expect(accountStore.get().user).toEqual(fake.user);
    expect(await accountToken()).toBe(answer.token);
    // The exchange of the same code gives the same record.
    expect(await exchangeDesktopCode(` ${link.code} `)).toEqual({ token: answer.token, user: fake.user });
  });
});
