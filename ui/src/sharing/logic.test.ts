import { beforeEach, describe, expect, it, vi } from "vitest";
import { ageText, deviceLines, effectiveMode, pairingAddress, pairingPayload, parsePort, prepareQrSvg, remotePossible } from "./logic";

// A backend with a keyring that can be switched off.
let keyring: string | null = null;
let keyringUp = true;
const calls: string[] = [];
vi.mock("../platform", () => ({
  hasBackend: () => true,
  errorText: (e: unknown) => String(e),
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push(cmd);
    if (cmd === "opds_password_get") return { password: keyring ?? "", keyring: keyringUp };
    if (cmd === "opds_password_set") {
      if (keyringUp) keyring = args.password as string;
      return { keyring: keyringUp };
    }
    throw new Error(`unexpected ${cmd}`);
  }),
}));

describe("OPDS card rules", () => {
  it.each([
    [null, 4568],
    ["", 4568],
    ["abc", 4568],
    ["0", 4568],
    ["12.5", 4568],
    ["-3", 4568],
    ["8080", 8080],
    [" 9000 ", 9000],
    ["80", 80],
    [70000, 70000],
  ])("port %j loads as %d", (raw, port) => expect(parsePort(raw)).toBe(port));

  it.each([
    [0, "just now"],
    [4, "just now"],
    [5, "5s ago"],
    [59, "59s ago"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [7300, "2h ago"],
    [-10, "just now"],
  ])("seen %d s ago reads %s", (age, text) => expect(ageText(1000 - age, 1000)).toBe(text));

  const client = (o: Partial<{ ip: string; name: string; downloads: number; last_activity: string }>) => ({
    ip: "192.168.1.9",
    name: "",
    last_seen: 1000,
    requests: 1,
    downloads: 0,
    last_activity: "",
    ...o,
  });
  it.each([
    [{ name: "Pixel" }, "Pixel · 192.168.1.9", "Connected · just now"],
    [{ name: "Pixel", ip: "127.0.0.1" }, "Pixel · Remote", "Connected · just now"],
    [{ ip: "::1" }, "Remote device", "Connected · just now"],
    [{}, "192.168.1.9", "Connected · just now"],
    [{ last_activity: "Opened Vol. 1", downloads: 1 }, "192.168.1.9", "Opened Vol. 1 · 1 download · just now"],
    [{ downloads: 3 }, "192.168.1.9", "Connected · 3 downloads · just now"],
  ])("device %j", (o, first, second) => expect(deviceLines(client(o), 1002)).toEqual([first, second]));

  it("pairs over the first address that is not loopback, else the first", () => {
    expect(pairingAddress(["http://192.168.1.20:4568/opds", "http://127.0.0.1:4568/opds"])).toBe("http://192.168.1.20:4568/opds");
    expect(pairingAddress(["http://127.0.0.1:4568/opds"])).toBe("http://127.0.0.1:4568/opds");
    expect(pairingAddress([])).toBeNull();
  });

  it("offers remote pairing only while the tunnel is up and a token is known", () => {
    const up = { running: true, connected: true };
    expect(remotePossible(true, up, "tok")).toBe(true);
    expect(remotePossible(true, { running: true, connected: false }, "tok")).toBe(false);
    expect(remotePossible(true, up, "")).toBe(false);
    expect(remotePossible(false, up, "tok")).toBe(false);
    expect(effectiveMode("remote", false)).toBe("lan");
    expect(effectiveMode("remote", true)).toBe("remote");
  });

  it("writes the payloads as compact JSON in key order", () => {
    const base = { token: "t0k", address: "http://192.168.1.20:4568/opds", user: "me", password: "pw", pairUrl: "https://x.example/opds-remote" };
    expect(pairingPayload({ ...base, mode: "lan" })).toBe('{"v":1,"m":"lan","url":"http://192.168.1.20:4568/opds","u":"me","p":"pw"}');
    expect(pairingPayload({ ...base, mode: "remote" })).toBe('{"v":1,"m":"remote","url":"https://x.example/opds-remote","t":"t0k"}');
    expect(pairingPayload({ ...base, mode: "remote", token: "" })).toBe('{"v":1,"m":"lan","url":"http://192.168.1.20:4568/opds","u":"me","p":"pw"}');
    expect(pairingPayload({ ...base, mode: "lan", address: null })).toBeNull();
  });

  it("prepares the drawing to fill its box", () => {
    const svg = '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="203" height="203" viewBox="0 0 203 203"><rect width="203" height="203"/></svg>\n';
    expect(prepareQrSvg(svg)).toBe(
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 203 203" width="100%" height="100%" preserveAspectRatio="xMidYMid meet"><rect width="203" height="203"/></svg>',
    );
  });
});

describe("OPDS settings", () => {
  beforeEach(() => {
    localStorage.clear();
    keyring = null;
    keyringUp = true;
    calls.length = 0;
  });

  it("starts with nothing saved as off, 4568 and no credentials", async () => {
    const { loadOpdsSettings } = await import("./settings");
    expect(await loadOpdsSettings()).toEqual({ enabled: false, port: 4568, user: "", password: "", remote: false, keyring: true });
  });

  it("keeps the password in the keyring, never in local storage", async () => {
    const { loadOpdsSettings, saveOpdsSettings } = await import("./settings");
    expect(await saveOpdsSettings({ enabled: true, port: 0, user: " me ", password: "s3cret" })).toBe(true);
    expect(keyring).toBe("s3cret");
    expect(JSON.stringify({ ...localStorage })).not.toContain("s3cret");
    expect(localStorage.getItem("varnel.opds.port")).toBe("4568");
    expect(await loadOpdsSettings()).toMatchObject({ enabled: true, user: " me ", password: "s3cret", keyring: true });
  });

  it("moves the old local-storage password to the keyring", async () => {
    localStorage.setItem("varnel.opds.pass", "legacy");
    const { loadOpdsSettings } = await import("./settings");
    expect((await loadOpdsSettings()).password).toBe("legacy");
    expect(keyring).toBe("legacy");
    expect(localStorage.getItem("varnel.opds.pass")).toBeNull();
  });

  it("without a keyring takes the old copy for this run only and leaves nothing in local storage", async () => {
    keyringUp = false;
    localStorage.setItem("varnel.opds.pass", "legacy");
    const { loadOpdsSettings, saveOpdsSettings } = await import("./settings");
    expect(await loadOpdsSettings()).toMatchObject({ password: "legacy", keyring: false });
    expect(localStorage.getItem("varnel.opds.pass")).toBeNull();
    expect(await saveOpdsSettings({ password: "new" })).toBe(false);
    expect(JSON.stringify({ ...localStorage })).not.toContain("new");
  });
});
