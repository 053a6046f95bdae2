import { describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => ({ hostKind: "loopback", errorText: String, invoke: vi.fn(), plugin: vi.fn(), hasBackend: () => true }));
const { folderFailure } = await import("./showFolder");

describe("a folder that did not open", () => {
  const browser = "Varnel is open in your browser, and a browser can't open folders on this computer. Copy the path and paste it into your file manager's address bar.";
  const none = "No file manager is set up to open folders on this computer. Copy the path and paste it into your file manager's address bar.";
  it.each([
    ["loopback", "No application is registered as handling this file", { why: browser }],
    ["browser", "Backend unavailable", { why: browser }],
    ["desktop", "No application is registered as handling this file", { why: none }],
    ["desktop", "Not a folder.", { toast: "“/lib/Blue” isn't a folder any more. Re-scan the library, then try again." }],
    ["loopback", "Not a folder.", { toast: "“/lib/Blue” isn't a folder any more. Re-scan the library, then try again." }],
  ] as const)("%s: %s", (host, message, want) => expect(folderFailure("/lib/Blue", message, host)).toEqual(want));
});
