import { beforeEach, describe, expect, it, vi } from "vitest";

type Args = Record<string, unknown>;
const answers: Record<string, (args: Args) => unknown> = {};
const handlers = new Map<string, Set<(p: unknown) => void>>();
vi.mock("../platform", () => ({
  hostKind: "loopback",
  hasBackend: () => true,
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  plugin: vi.fn(async () => {}),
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

import { invoke } from "../platform";
import type { ManagedStatus, PingResult } from "../model/suwayomi";
import { resetGateForTests } from "./gate";
import { cardCase, INITIAL, NO_REPOSITORY_TEXT, panelActions, phaseOf, type PanelState, type Phase } from "./panel";
import { resetForTests } from "./settings";

const up = (sources: number): PingResult => ({ connected: true, version: "v2.1", sources, message: null });
const down: PingResult = { connected: false, version: null, sources: 0, message: "Connection refused" };
const m = (installed: boolean, running: boolean): ManagedStatus => ({ installed, running });
const calls = (cmd: string) => vi.mocked(invoke).mock.calls.filter((c) => c[0] === cmd);

function panel(start: Partial<PanelState> = {}) {
  let s: PanelState = { ...INITIAL, ...start };
  const seen: PanelState[] = [];
  const a = panelActions(
    () => s,
    (p) => {
      s = { ...s, ...p };
      seen.push(s);
    },
  );
  return { a, state: () => s, seen };
}

beforeEach(() => {
  vi.mocked(invoke).mockClear();
  localStorage.clear();
  handlers.clear();
  for (const k of Object.keys(answers)) delete answers[k];
  answers.credential_get = () => ({ value: null, keyring: true });
  answers.credential_set = () => ({ keyring: true });
  answers.suwayomi_check_update = () => ({ current: "v2.1", latest: "v2.1", update_available: false });
  resetForTests();
  resetGateForTests();
});

describe("card phase and note", () => {
  it.each<[PingResult | null, ManagedStatus | null, boolean, Phase]>([
    [up(2), m(true, true), false, "connected"],
    [down, m(true, true), true, "starting"],
    [down, m(true, false), true, "paused"],
    [down, m(true, false), false, "stopped"],
    [down, m(false, false), true, "absent"],
    [null, null, false, "absent"],
  ])("ping %j with %j (asleep %s) is %s", (p, st, asleep, phase) => {
    expect(phaseOf(p, st, asleep)).toBe(phase);
  });

  const view = (v: Partial<PanelState>) => ({ ...INITIAL, ...v });
  it.each<[string, Partial<PanelState>, Phase, number, string, string | null]>([
    ["installing", { progress: { phase: "download", done: 5, total: 10, label: "Downloading Suwayomi…" } }, "absent", 30, "Downloading Suwayomi…", null],
    ["a failed install", { progress: { phase: "error", label: "Digest mismatch" } }, "absent", 30, "Digest mismatch", "details"],
    ["no sources", { ping: up(0) }, "connected", 30, "Almost there — add a source to start downloading.", "add-source"],
    [
      "an update",
      { ping: up(1), status: m(true, true), update: { current: "v2.0", latest: "v2.1", update_available: true } },
      "connected",
      30,
      "Update available · v2.1.",
      "update",
    ],
    ["ready", { ping: up(1) }, "connected", 30, "Ready — 1 source available.", "open"],
    ["stopped", { status: m(true, false) }, "stopped", 30, "Installed, but the server isn't running.", "start"],
    ["paused", { status: m(true, false) }, "paused", 120, "Turned off after 2 hours without use. It starts on its own when you search or download.", "start"],
    ["paused, setting off", { status: m(true, false) }, "paused", 0, "Turned off after a while without use. It starts on its own when you search or download.", "start"],
    ["absent", {}, "absent", 30, "Not installed — a one-time ~330 MB download.", "install"],
    ["not managed", { managed: false }, "absent", 30, "Run Suwayomi and Varnel connects automatically.", "get"],
    ["own server unreachable", { ownUrl: "http://nas:4567" }, "absent", 30, "Suwayomi can't be reached at http://nas:4567. Check that it is running and that the address is right.", null],
    ["own server, not managed", { managed: false, ownUrl: "http://nas:4567" }, "absent", 30, "Suwayomi can't be reached at http://nas:4567. Check that it is running and that the address is right.", null],
    ["running, no answer yet", { status: m(true, true) }, "starting", 30, "Starting up…", null],
    ["running, failing its checks", { status: m(true, true), ping: { ...down, message: "HTTP 500" } }, "starting", 30, "The server runs but its last check answered: HTTP 500", null],
  ])("%s", (_, v, phase, minutes, note, button) => {
    const c = cardCase(view(v), phase, minutes);
    expect([c.note, c.button]).toEqual([note, button]);
  });
});

describe("panel actions", () => {
  it("installs with progress, puts the address back to the managed server and refreshes", async () => {
    localStorage.setItem("varnel.suwayomi.url", "http://nas:4567");
    let running = false;
    answers.suwayomi_ping = () => (running ? up(0) : down);
    answers.suwayomi_managed_status = () => m(running, running);
    answers.suwayomi_install_and_start = () => {
      for (const h of handlers.get("suwayomi:setup")!) h({ phase: "download", done: 50, total: 100, label: "Downloading Suwayomi…" });
      running = true;
      return m(true, true);
    };
    const { a, state, seen } = panel();
    await a.install();
    expect([...new Set(seen.map((s) => s.progress?.label).filter(Boolean))]).toEqual(["Preparing…", "Downloading Suwayomi…"]);
    expect(localStorage.getItem("varnel.suwayomi.url")).toBe("http://127.0.0.1:4567");
    expect(state().progress).toBeNull();
    expect(state().ping).toEqual(up(0));
    expect(state().busy).toBeNull();
    expect(calls("suwayomi_check_update")).toHaveLength(1);
  });

  it.each([
    ["The download's SHA-256 does not match the release.", "The download's SHA-256 does not match the release."],
    ["Could not resolve host: api.github.com", "Couldn't reach the Suwayomi download server. Check your connection and try again."],
  ])("a failed install (%s) is the error state, the raw answer kept", async (raw, label) => {
    answers.suwayomi_install_and_start = () => {
      throw new Error(raw);
    };
    const { a, state } = panel();
    await a.install();
    expect(state().progress).toEqual({ phase: "error", label, detail: raw });
  });

  it("one action at a time", async () => {
    let release!: () => void;
    answers.suwayomi_install_and_start = () => new Promise((r) => (release = () => r(m(true, true))));
    answers.suwayomi_ping = () => up(1);
    answers.suwayomi_managed_status = () => m(true, true);
    const { a, state } = panel();
    const first = a.start();
    await a.test();
    expect(state().busy).toBe("start");
    expect(calls("suwayomi_ping")).toHaveLength(0);
    release();
    await first;
  });

  it.each([
    ["not installed", () => ({ installed: false, pkg_name: "", name: "" }), NO_REPOSITORY_TEXT],
    ["no repository", () => Promise.reject(new Error("Extension Not Found")), NO_REPOSITORY_TEXT],
    ["no such package", () => Promise.reject(new Error("nosuch package")), NO_REPOSITORY_TEXT],
    ["another failure", () => Promise.reject(new Error("Suwayomi returned 500")), "Suwayomi returned 500"],
    ["installed", () => ({ installed: true, pkg_name: "x", name: "Weeb Central" }), "Weeb Central installed — you can download now."],
    ["installed, no name", () => ({ installed: true, pkg_name: "x", name: "" }), "Source installed — you can download now."],
  ])("the one-click source install: %s", async (_, answer, text) => {
    answers.suwayomi_install_source = answer;
    answers.suwayomi_ping = () => up(1);
    answers.suwayomi_managed_status = () => m(false, false);
    const { a, state } = panel();
    await a.source();
    expect(state().sourceResult?.text).toBe(text);
  });

  it("recheck reports the sources found, or installs the default one", async () => {
    answers.suwayomi_ping = () => up(1);
    answers.suwayomi_managed_status = () => m(false, false);
    const { a, state } = panel();
    await a.recheck();
    expect(state().sourceResult).toEqual({ ok: true, text: "Found 1 source — you're ready to download." });
    answers.suwayomi_ping = () => up(0);
    answers.suwayomi_install_source = () => ({ installed: false, pkg_name: "", name: "" });
    await a.recheck();
    expect(calls("suwayomi_install_source")[0][1]).toMatchObject({ pkgName: null });
  });

  it("update runs with its progress, checks again and names the new version", async () => {
    answers.suwayomi_ping = () => up(1);
    answers.suwayomi_managed_status = () => m(true, true);
    answers.suwayomi_update = () => m(true, true);
    answers.suwayomi_check_update = () => ({ current: "v2.2", latest: "v2.2", update_available: false });
    const { a, state, seen } = panel({ status: m(true, true) });
    await a.update();
    expect(seen[1].progress).toEqual({ phase: "download", done: 0, total: 0, label: "Preparing update…" });
    expect(state().result).toEqual({ ok: true, text: "Updated to v2.2." });
    expect(state().update?.update_available).toBe(false);
    answers.suwayomi_check_update = () => ({ current: null, latest: "v2.2", update_available: false });
    await a.update();
    expect(state().result?.text).toBe("Updated to the latest version.");
  });

  it("stop shows Stopped at once and the server stopped after the refresh", async () => {
    vi.useFakeTimers();
    answers.suwayomi_managed_stop = () => null;
    answers.suwayomi_ping = () => down;
    answers.suwayomi_managed_status = () => m(true, false);
    const { a, state } = panel({ ping: up(1), status: m(true, true) });
    const run = a.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(state().ping?.message).toBe("Stopped");
    expect(calls("suwayomi_ping")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1200);
    await run;
    expect(state().result).toEqual({ ok: false, text: "Server stopped." });
    expect(phaseOf(state().ping, state().status, false)).toBe("stopped");
    vi.useRealTimers();
  });

  it("test reports the connection or the address it could not reach", async () => {
    answers.suwayomi_ping = () => up(3);
    answers.suwayomi_managed_status = () => m(false, false);
    const { a, state } = panel();
    await a.test();
    expect(state().result).toEqual({ ok: true, text: "Connected · v2.1 · 3 sources" });
    answers.suwayomi_ping = () => ({ ...down, message: null });
    await a.test();
    expect(state().result).toEqual({ ok: false, text: "Couldn't reach Suwayomi at http://127.0.0.1:4567" });
  });
});
