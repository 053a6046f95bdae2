import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Args = Record<string, unknown>;
const answers: Record<string, (args: Args) => unknown> = {};
const handlers = new Map<string, Set<(p: unknown) => void>>();
vi.mock("../platform", () => ({
  hostKind: "loopback",
  hasBackend: () => true,
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: vi.fn(async (cmd: string, args: Args = {}) => {
    const f = answers[cmd];
    if (!f) throw new Error(`unexpected ${cmd}`);
    return f(args);
  }),
  listen: vi.fn(async (name: string, fn: (p: unknown) => void) => {
    const set = handlers.get(name) ?? new Set();
    set.add(fn);
    handlers.set(name, set);
    return () => set.delete(fn);
  }),
}));
// The sign-in effects the service adds; the test plays the account.
const signInEffects = new Set<{ signedIn?(u: never): void }>();
vi.mock("../account", () => ({
  addSignInEffect: (e: { signedIn?(u: never): void }) => {
    signInEffects.add(e);
    return () => signInEffects.delete(e);
  },
}));

import { invoke } from "../platform";
import { checkUpdate, downloadSeries, iconData, installAndStart, listSources, managedStatus, ping, search, stopManaged } from "./api";
import { gate, idleMs, idleSpan, idleStop, idleTick, isAsleep, onWake, resetGateForTests } from "./gate";
import { linkSources, orderSources, serverImageUrl, sourceGroups, sourceSeriesUrl, groupByName } from "./links";
import { idleMinutes, isManagedUrl, loadConn, passwordInKeyring, passwordName, resetForTests, saveConn } from "./settings";
import { idleStoppedText, startSuwayomiService } from "./service";
import type { SourceInfo } from "../model/suwayomi";

const calls = (cmd: string) => vi.mocked(invoke).mock.calls.filter((c) => c[0] === cmd);
const keyring = new Map<string, string>();
let keyringAnswers = true;
const PING_OK = { connected: true, version: "v2.0", sources: 1, message: null };

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.mocked(invoke).mockClear();
  localStorage.clear();
  keyring.clear();
  keyringAnswers = true;
  handlers.clear();
  for (const k of Object.keys(answers)) delete answers[k];
  answers.credential_get = (a) => ({ value: keyring.get(a.name as string) ?? null, keyring: keyringAnswers });
  answers.credential_set = (a) => (keyring.set(a.name as string, a.value as string), { keyring: keyringAnswers });
  answers.credential_delete = (a) => (keyring.delete(a.name as string), { keyring: keyringAnswers });
  answers.suwayomi_ping = () => PING_OK;
  answers.suwayomi_install_and_start = () => ({ installed: true, running: true });
  answers.suwayomi_idle_stop = () => true;
  resetForTests();
  resetGateForTests();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("connection settings", () => {
  it("defaults to the managed address with no user or password", async () => {
    expect(await loadConn()).toEqual({ url: "http://127.0.0.1:4567", username: "", password: "" });
    expect(idleMinutes()).toBe(30);
  });

  it.each([
    ["15", 15],
    ["abc", 0],
    ["", 0],
    ["120", 120],
  ])("reads idle minutes %j as %d", (raw, m) => {
    localStorage.setItem("varnel.suwayomi.autoOffMinutes", raw);
    expect(idleMinutes()).toBe(m);
  });

  it.each([
    ["", true],
    ["http://127.0.0.1:4567", true],
    ["http://localhost:4567/", true],
    ["http://127.0.0.1:4567///", true],
    ["http://192.168.1.9:4567", false],
    ["http://127.0.0.1:4568", false],
    ["https://127.0.0.1:4567", false],
  ])("counts %j as managed: %s", (url, managed) => {
    expect(isManagedUrl(url)).toBe(managed);
  });

  it("keeps the password in the keyring under the address and user, never in local storage", async () => {
    await saveConn({ url: "http://nas:4567/", username: "ann", password: "s3cret" });
    expect(keyring.get("varnel.suwayomi.pass:http://nas:4567 ann")).toBe("s3cret");
    expect(JSON.stringify({ ...localStorage })).not.toContain("s3cret");
    resetForTests();
    expect(await loadConn()).toEqual({ url: "http://nas:4567/", username: "ann", password: "s3cret" });
    // a field left out keeps its value; another user has its own password
    await saveConn({ username: "bob" });
    expect((await loadConn()).password).toBe("");
    expect(localStorage.getItem("varnel.suwayomi.url")).toBe("http://nas:4567/");
  });

  it("moves a password under the old key to the keyring once and removes the key", async () => {
    localStorage.setItem("varnel.suwayomi.user", "ann");
    localStorage.setItem("varnel.suwayomi.pass", "old");
    expect((await loadConn()).password).toBe("old");
    expect(localStorage.getItem("varnel.suwayomi.pass")).toBeNull();
    expect(keyring.get(passwordName("", "ann"))).toBe("old");
    expect(calls("credential_set")).toHaveLength(1);
    await loadConn();
    expect(calls("credential_set")).toHaveLength(1);
    expect(passwordInKeyring()).toBe(true);
  });

  it("says so when no keyring answers a read", async () => {
    keyringAnswers = false;
    await loadConn();
    expect(passwordInKeyring()).toBe(false);
  });

  it("without a keyring still removes the old key and says the password lasts this run", async () => {
    keyringAnswers = false;
    localStorage.setItem("varnel.suwayomi.pass", "old");
    expect((await loadConn()).password).toBe("old");
    expect(localStorage.getItem("varnel.suwayomi.pass")).toBeNull();
    expect(passwordInKeyring()).toBe(false);
  });

  it("passes the stored connection to each command", async () => {
    await saveConn({ url: "http://nas:4567", username: "ann", password: "pw" });
    answers.suwayomi_search = () => [];
    await search(7, "Berserk");
    expect(calls("suwayomi_search")[0][1]).toEqual({ baseUrl: "http://nas:4567", username: "ann", password: "pw", sourceId: "7", query: "Berserk" });
  });
});

describe("failure values", () => {
  it("answers the fixed shapes where a command fails", async () => {
    for (const cmd of ["suwayomi_ping", "suwayomi_icon_data", "suwayomi_managed_status", "suwayomi_check_update", "suwayomi_managed_stop", "suwayomi_sources"])
      answers[cmd] = () => {
        throw new Error("Connection refused");
      };
    expect(await ping()).toEqual({ connected: false, version: null, sources: 0, message: "Connection refused" });
    expect(await iconData("/icon.png")).toBe("");
    expect(await managedStatus()).toEqual({ installed: false, running: false });
    expect(await checkUpdate()).toEqual({ current: null, latest: null, update_available: false });
    await expect(stopManaged()).resolves.toBeUndefined();
    await expect(listSources()).rejects.toThrow("Connection refused");
  });

  it("ends the progress subscriptions when a download settles, also on failure", async () => {
    const seen: unknown[] = [];
    const done = deferred<unknown>();
    answers.suwayomi_download_series = () => done.promise;
    const run = downloadSeries({} as never, (p) => seen.push(p));
    await vi.waitFor(() => expect(handlers.get("suwayomi:covers")?.size).toBe(1));
    for (const h of handlers.get("suwayomi:progress")!) h({ phase: "download", done: 1, total: 2, label: "Ch 1", bytes_per_sec: 0 });
    for (const h of handlers.get("suwayomi:covers")!) h({});
    expect(gate.inFlight).toBe(1);
    expect(idleMs()).toBe(0);
    done.reject(new Error("Cancelled"));
    await expect(run).rejects.toThrow("Cancelled");
    expect(seen).toEqual([{ phase: "download", done: 1, total: 2, label: "Ch 1", bytes_per_sec: 0 }, { phase: "covers", covers: [] }]);
    expect(handlers.get("suwayomi:progress")!.size + handlers.get("suwayomi:covers")!.size).toBe(0);
    expect(gate.inFlight).toBe(0);
  });

  it("passes each setup event of an install to the callback", async () => {
    const seen: unknown[] = [];
    answers.suwayomi_install_and_start = () => {
      for (const h of handlers.get("suwayomi:setup")!) h({ phase: "done", done: 1, total: 1, label: "Ready" });
      return { installed: true, running: true };
    };
    gate.asleep = true;
    await installAndStart((p) => seen.push(p));
    expect(seen).toEqual([{ phase: "done", done: 1, total: 1, label: "Ready" }]);
    expect(isAsleep()).toBe(false);
    expect(handlers.get("suwayomi:setup")!.size).toBe(0);
  });
});

describe("server gate", () => {
  it("wakes a sleeping managed server once for concurrent calls", async () => {
    const wake = deferred<unknown>();
    answers.suwayomi_install_and_start = () => wake.promise;
    answers.suwayomi_sources = () => [];
    const heard: unknown[][] = [];
    onWake((starting, ok) => heard.push(ok === undefined ? [starting] : [starting, ok]));
    gate.asleep = true;
    const all = Promise.all([ping(), listSources(), search(1, "x").catch(() => "failed")]);
    await Promise.resolve();
    expect(calls("suwayomi_ping")).toHaveLength(0);
    wake.resolve({ installed: true, running: true });
    await all;
    expect(calls("suwayomi_install_and_start")).toHaveLength(1);
    expect(heard).toEqual([[true], [false, true]]);
    expect(isAsleep()).toBe(false);
  });

  it("a failed wake leaves it asleep, tells the listeners once and lets the calls fail on their own", async () => {
    answers.suwayomi_install_and_start = () => {
      throw new Error("no java");
    };
    answers.suwayomi_ping = () => {
      throw new Error("Connection refused");
    };
    const heard: unknown[][] = [];
    onWake((starting, ok) => heard.push(ok === undefined ? [starting] : [starting, ok]));
    gate.asleep = true;
    const [a, b] = await Promise.all([ping(), ping()]);
    expect(a.message).toBe("Connection refused");
    expect(b.connected).toBe(false);
    expect(heard).toEqual([[true], [false, false]]);
    expect(isAsleep()).toBe(true);
  });

  it("never wakes for another server, nor for a ping that asks not to", async () => {
    gate.asleep = true;
    gate.lastUse = 0;
    await ping(undefined, false);
    expect(gate.lastUse).toBe(0);
    await ping({ url: "http://192.168.1.9:4567", username: "", password: "" });
    expect(calls("suwayomi_install_and_start")).toHaveLength(0);
    expect(gate.lastUse).toBeGreaterThan(0);
  });
});

describe("idle stop", () => {
  it("stops the managed server on the tick after the idle minutes, with its notice, and the next call wakes it", async () => {
    vi.useFakeTimers();
    resetGateForTests();
    localStorage.setItem("varnel.suwayomi.autoOffMinutes", "15");
    const toasts: [string, string?, number?][] = [];
    const stop = startSuwayomiService({ view: () => "library", toast: (m, k, d) => (toasts.push([m, k, d]), toasts.length), dismiss: () => {}, openPlugins: () => {} });
    await vi.advanceTimersByTimeAsync(14 * 60_000 + 30_000);
    expect(calls("suwayomi_idle_stop")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(calls("suwayomi_idle_stop")).toHaveLength(1);
    expect(isAsleep()).toBe(true);
    expect(toasts).toEqual([["Suwayomi turned off after 15 minutes without use. It starts again when needed.", "info", 7000]]);
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(calls("suwayomi_idle_stop")).toHaveLength(1);
    await ping();
    expect(calls("suwayomi_install_and_start")).toHaveLength(1);
    expect(toasts.map((t) => t[0])).toContain("Starting Suwayomi…");
    stop();
  });

  it("never stops while the Plugins screen shows, with the setting at 0, or for another server", async () => {
    vi.useFakeTimers();
    resetGateForTests();
    localStorage.setItem("varnel.suwayomi.autoOffMinutes", "15");
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    expect(await idleTick(true)).toBeNull();
    expect(idleMs()).toBe(0);
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    localStorage.setItem("varnel.suwayomi.autoOffMinutes", "0");
    expect(await idleTick(false)).toBeNull();
    localStorage.setItem("varnel.suwayomi.url", "http://192.168.1.9:4567");
    expect(await idleStop(15)).toBe(false);
    localStorage.removeItem("varnel.suwayomi.url");
    answers.suwayomi_idle_stop = () => false;
    expect(await idleStop(15)).toBe(false);
    expect(isAsleep()).toBe(false);
    let answer!: (v: boolean) => void;
    answers.suwayomi_idle_stop = () => new Promise((r) => (answer = r));
    const first = idleStop(15);
    expect(await idleStop(15)).toBe(false);
    answer(true);
    expect(await first).toBe(true);
    expect(calls("suwayomi_idle_stop")).toHaveLength(2);
  });

  it("sign-out stops the managed server; a signed-in start starts an installed one", async () => {
    answers.suwayomi_managed_stop = () => null;
    answers.suwayomi_managed_status = () => ({ installed: true, running: false });
    gate.asleep = true;
    const stop = startSuwayomiService({ view: () => "library", toast: () => 1, dismiss: () => {}, openPlugins: () => {} });
    signInEffects.forEach((e) => e.signedIn?.({ id: "u-1" } as never));
    await vi.waitFor(() => expect(calls("suwayomi_install_and_start")).toHaveLength(1));
    window.dispatchEvent(new CustomEvent("varnel:signout"));
    await vi.waitFor(() => expect(calls("suwayomi_managed_stop")).toHaveLength(1));
    expect(isAsleep()).toBe(false);
    stop();
  });

  it.each([
    [15, "15 minutes"],
    [60, "1 hour"],
    [90, "1.5 hours"],
    [120, "2 hours"],
  ])("names %d minutes %j", (m, span) => {
    expect(idleSpan(m)).toBe(span);
    expect(idleStoppedText(m)).toContain(`after ${span} without`);
  });
});

describe("addresses and source lists", () => {
  const src = (id: string, name: string, lang: string): SourceInfo => ({ id, name, lang, display_name: `${name} (${lang})`, icon_url: `/i/${id}`, base_url: "" });

  it("never writes credentials into an image address", async () => {
    await saveConn({ url: "http://nas:4567/", username: "ann", password: "pw" });
    expect(serverImageUrl("/api/v1/manga/1/thumbnail")).toBe("http://nas:4567/api/v1/manga/1/thumbnail");
    expect(serverImageUrl("https://cdn.example/x.jpg")).toBe("https://cdn.example/x.jpg");
    expect(serverImageUrl("")).toBe("");
  });

  it("the phone's link sources neither wake the server nor count as use", async () => {
    answers.suwayomi_sources = () => [src("1", "MangaSee", "en"), src("4", "Weeb Central", "en")];
    let icons = 0;
    answers.suwayomi_icon_data = (a) => (icons++, a.path === "/i/1" ? "" : "data:image/png;base64,AA");
    gate.lastUse = 0;
    expect(await linkSources()).toEqual([
      { id: "4", label: "Weeb Central", icon: "data:image/png;base64,AA" },
      { id: "1", label: "MangaSee", icon: "" },
    ]);
    await linkSources();
    expect(icons).toBe(3);
    expect(gate.lastUse).toBe(0);
    gate.asleep = true;
    answers.suwayomi_ping = () => ({ connected: false, version: null, sources: 0, message: "refused" });
    expect(await linkSources()).toBeNull();
    expect(calls("suwayomi_install_and_start")).toHaveLength(0);
  });

  it.each([
    ["https://wc.example", "/series/1", "https://wc.example/series/1"],
    ["https://wc.example/", "series/1", "https://wc.example/series/1"],
    [" https://wc.example ", "https://other.example/s", "https://other.example/s"],
    ["", "/series/1", ""],
  ])("joins %j and %j", (base, url, out) => {
    expect(sourceSeriesUrl(base, url)).toBe(out);
  });

  const list = [src("1", "MangaSee", "en"), src("2", "Comick", "fr"), src("3", "Comick", "all"), src("4", "Weeb Central", "en"), src("5", "Comick", "en")];

  it("orders by preference, then the default source, and keeps one source per name", () => {
    expect(orderSources(list, ["2"]).map((s) => s.id)).toEqual(["2", "4", "1", "3", "5"]);
    expect(groupByName(orderSources(list, [])).map((g) => [g.label, g.source.id])).toEqual([
      ["Weeb Central", "4"],
      ["MangaSee", "1"],
      ["Comick", "5"],
    ]);
    expect(sourceGroups(list, "en").map((g) => [g.name, g.langs.join(",")])).toEqual([
      ["Comick", "fr,all,en"],
      ["MangaSee", "en"],
      ["Weeb Central", "en"],
    ]);
  });
});
