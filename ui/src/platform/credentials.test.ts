import { describe, expect, it } from "vitest";
import { forgetCredential, keepCredential, readCredential } from "./credentials";
import type { invoke } from "./index";

describe("credentials", () => {
  it("reads, keeps and forgets through the backend's commands", async () => {
    const kept = new Map<string, string>();
    const calls: string[] = [];
    const call = (async (cmd: string, args: { name: string; value?: string }) => {
      calls.push(`${cmd} ${args.name}`);
      if (cmd === "credential_set") kept.set(args.name, args.value!);
      if (cmd === "credential_delete") kept.delete(args.name);
      return { value: kept.get(args.name) ?? null, keyring: true };
    }) as unknown as typeof invoke;
    expect(await readCredential("varnel.anilist.auth", call)).toBeNull();
    expect(await keepCredential("varnel.anilist.auth", '{"token":"t"}', call)).toBe(true);
    expect(await readCredential("varnel.anilist.auth", call)).toBe('{"token":"t"}');
    expect(await forgetCredential("varnel.anilist.auth", call)).toBe(true);
    expect(await readCredential("varnel.anilist.auth", call)).toBeNull();
    expect(calls).toEqual([
      "credential_get varnel.anilist.auth",
      "credential_set varnel.anilist.auth",
      "credential_get varnel.anilist.auth",
      "credential_delete varnel.anilist.auth",
      "credential_get varnel.anilist.auth",
    ]);
  });

  it("keeps nothing without a backend", async () => {
    expect(await readCredential("varnel.desktop.auth")).toBeNull();
    expect(await keepCredential("varnel.desktop.auth", "x")).toBe(false);
  });
});
