import { describe, expect, it } from "vitest";
import type { LogEntry } from "../model/notificationLog";
import { activityRow, badgeText, openingTab, profileNotice, relativeTime } from "./logic";

const entry = (type: string, fields: Record<string, unknown> = {}): LogEntry => ({ id: "ev", at: 0, type, ...fields });

describe("relative time", () => {
  it.each([
    [0, "just now"],
    [44, "just now"],
    [45, "0m ago"],
    [50, "0m ago"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [86399, "23h ago"],
    [86400 * 3, "3d ago"],
    [-10, "just now"],
  ])("%i s reads %s", (s, text) => expect(relativeTime(0, s * 1000)).toBe(text));
});

describe("activity rows", () => {
  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof activityRow>>]>([
    ["followed", { title: "ana" }, { verb: "Started following you", tone: "accent", detail: "" }],
    ["somethingNew", {}, { title: "Series", verb: "Queued for download", tone: "dim", detail: "" }],
    ["finished", { chapters: 12, volumes: 2 }, { verb: "Finished downloading", tone: "green", detail: "12 chapters · 2 volumes" }],
    ["finished", { chapters: 12, volumes: 2, coversMissing: 1, skippedPages: 1 }, { tone: "warning", detail: "12 chapters · 2 volumes · 1 without cover · 1 page unavailable" }],
    ["finished", { raw: true, chapters: 3, skippedPages: 4 }, { verb: "Downloaded raw — chapters only", tone: "warning", detail: "3 chapters · loose, not organized · 4 pages unavailable" }],
    ["failed", {}, { tone: "danger", detail: "See Downloads for details" }],
    ["failed", { error: "Timeout — retrying (1/3)" }, { detail: "Timeout — retrying (1/3)" }],
    ["translated", { pages: 20, target: "Spanish" }, { detail: "Volume · 20 pages · Spanish" }],
    ["translateFailed", { label: "Vol. 2", error: "No model — paused" }, { tone: "warning", detail: "Vol. 2 · No model — paused" }],
    ["contribApproved", { points: 15 }, { detail: "+15 pts on the leaderboard" }],
    ["contribDeclined", {}, { detail: "See Requests → Contribute" }],
    ["friended", {}, { verb: "Followed you back · you're friends", tone: "green" }],
  ])("%s %j", (type, fields, want) => expect(activityRow(entry(type, fields))).toMatchObject(want));
});

describe("the popover's badge and first tab", () => {
  it.each([
    [0, "0"],
    [9, "9"],
    [10, "9+"],
  ])("%i reads %s", (n, text) => expect(badgeText(n)).toBe(text));

  it.each<[Parameters<typeof openingTab>[0], boolean, string]>([
    [{ updates: 1, news: 1, activity: 0, queue: 1 }, true, "updates"],
    [{ updates: 0, news: 1, activity: 0, queue: 0 }, true, "news"],
    [{ updates: 0, news: 0, activity: 3, queue: 1 }, true, "queue"],
    [{ updates: 0, news: 0, activity: 3, queue: 0 }, false, "activity"],
  ])("%j busy %s opens %s", (counts, busy, tab) => expect(openingTab(counts, busy)).toBe(tab));
});

describe("profileNotice", () => {
  it.each([
    [true, false, "Your profile is on: other readers can see your photo, username and what you're reading. You choose what's shown."],
    [false, true, "Your profile is private: nobody else can see it. You can show it to other readers from your profile. You can earn badges for it too."],
  ])("public %s, badges %s", (pub, badges, text) => expect(profileNotice(pub, badges)).toBe(text));
});
