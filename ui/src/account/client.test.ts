import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createClient, deviceId, resetDeviceIdForTesting } from "./client";
import { startFakeAccount, type FakeAccountService } from "./fake.testing";

let fake: FakeAccountService;
beforeAll(async () => {
  fake = await startFakeAccount();
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.clearFaults();
  fake.log.length = 0;
});

function client(desk: string, session = "") {
  return createClient({ base: async () => fake.origin, fetch: (u, i) => fetch(u, i), desktopToken: () => desk, sessionToken: async () => session });
}

describe("accountRequest", () => {
  it.each([
    { name: "204 gives nothing", fault: { noContent: true }, result: undefined },
    { name: "500 with detail fails with it", fault: { status: 500, detail: "The shelf is on fire." }, error: "The shelf is on fire." },
    { name: "502 with HTML fails with the status", fault: { status: 502, html: true }, error: "HTTP 502" },
    { name: "a blank detail falls back to the status", fault: { status: 429, detail: "  " }, error: "HTTP 429" },
  ])("$name", async ({ fault, result, error }) => {
    fake.fault("/api/progress", fault);
    const p = client(fake.grant()).accountRequest("/api/progress");
    if (error) await expect(p).rejects.toThrow(error);
    else expect(await p).toEqual(result);
  });

  it("signed out fails before sending anything", async () => {
    await expect(client("").accountRequest("/api/settings")).rejects.toThrow("Sign in to continue.");
    expect(fake.log).toEqual([]);
  });

  it("sends the bearer token and JSON type; a caller's own type replaces it", async () => {
    const t = fake.grant();
    expect(await client(t).accountRequest("/api/downloads")).toEqual({ items: [] });
    await client(t).accountRequest("/api/downloads", { method: "POST", body: "{}", headers: { "Content-Type": "text/plain" } });
    expect(fake.log.map((e) => [e.headers.authorization, e.headers["content-type"]])).toEqual([
      [`Bearer ${t}`, "application/json"],
      [`Bearer ${t}`, "text/plain"],
    ]);
  });

  it("a success body that is not JSON is a parse error, not an HTTP failure", async () => {
    fake.fault("/api/progress", { status: 200, html: true });
    await expect(client(fake.grant()).accountRequest("/api/progress")).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe("accountGet and the token", () => {
  it("sends no Authorization header while signed out", async () => {
    const res = await client("").accountGet("/api/progress");
    expect(res.status).toBe(401);
    expect(fake.log[0].headers).not.toHaveProperty("authorization");
    expect(fake.log[0].headers.accept).toBe("application/json");
  });

  it("the desktop token wins over the service's session", async () => {
    const desk = fake.grant();
    const c = client(desk, "sess-other");
    expect(await c.accountToken()).toBe(desk);
    expect((await c.accountGet("/api/progress")).status).toBe(200);
    expect(fake.log[0].headers.authorization).toBe(`Bearer ${desk}`);
    expect(await client("", "sess-x").accountToken()).toBe("sess-x");
  });
});

describe("deviceId", () => {
  it("asks once per run, and keeps an empty answer", async () => {
    let asked = 0;
    const call = (async () => {
      asked++;
      throw new Error("no machine id");
    }) as never;
    resetDeviceIdForTesting();
    expect(await deviceId(call, true)).toBe("");
    expect(await deviceId(call, true)).toBe("");
    expect(asked).toBe(1);
    resetDeviceIdForTesting();
    expect(await deviceId(call, false)).toBe("");
    expect(asked).toBe(1);
  });
});
