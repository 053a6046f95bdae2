// How the popover words its rows: relative times, activity verbs, colours
// and detail lines, the badge count and the tab it opens on.
import { plural } from "../components/plural";
import type { LogEntry } from "../model/notificationLog";

export function relativeTime(at: number, now: number): string {
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 45) return "just now";
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${Math.floor(h / 24)}d ago`;
}

export type Tone = "dim" | "accent" | "green" | "danger" | "faint" | "warning";

const VERBS: Record<string, [string, Tone]> = {
  queued: ["Queued for download", "dim"],
  started: ["Started downloading", "accent"],
  finished: ["Finished downloading", "green"],
  failed: ["Download failed", "danger"],
  cancelled: ["Download cancelled", "faint"],
  translated: ["Translated", "green"],
  translateFailed: ["Translation paused", "warning"],
  contribApproved: ["Contribution approved", "green"],
  contribDeclined: ["Contribution not approved", "dim"],
  followed: ["Started following you", "accent"],
  friended: ["Followed you back · you're friends", "green"],
};

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");

export interface ActivityRow {
  title: string;
  verb: string;
  tone: Tone;
  detail: string;
}

export function activityRow(e: LogEntry): ActivityRow {
  const [verb, tone] = VERBS[e.type] ?? VERBS.queued;
  const row: ActivityRow = { title: str(e.title) || "Series", verb, tone, detail: "" };
  const label = str(e.label) || "Volume";
  switch (e.type) {
    case "finished": {
      const skipped = num(e.skippedPages);
      const missing = num(e.coversMissing);
      const pages = skipped > 0 ? ` · ${skipped} ${skipped === 1 ? "page" : "pages"} unavailable` : "";
      if (e.raw === true) {
        row.verb = "Downloaded raw — chapters only";
        row.detail = `${num(e.chapters)} ${plural(num(e.chapters), "chapter")} · loose, not organized${pages}`;
      } else row.detail = `${num(e.chapters)} ${plural(num(e.chapters), "chapter")} · ${num(e.volumes)} ${plural(num(e.volumes), "volume")}${missing > 0 ? ` · ${missing} without cover` : ""}${pages}`;
      if (e.raw === true || missing > 0 || skipped > 0) row.tone = "warning";
      break;
    }
    case "translated":
      row.detail = `${label} · ${num(e.pages)} pages · ${str(e.target)}`;
      break;
    case "translateFailed":
      row.detail = `${label} · ${str(e.error)}`;
      break;
    case "contribApproved":
      row.detail = `+${num(e.points)} pts on the leaderboard`;
      break;
    case "contribDeclined":
      row.detail = str(e.reason) || "See Requests → Contribute";
      break;
    case "failed":
      row.detail = str(e.error) || "See Downloads for details";
      break;
  }
  return row;
}

export type Tab = "updates" | "news" | "activity" | "queue";

export interface Counts {
  updates: number;
  news: number;
  activity: number;
  queue: number;
}

export const badgeCount = (c: Counts): number => c.updates + c.news + c.activity;
export const badgeText = (n: number): string => (n > 9 ? "9+" : String(n));

export function openingTab(c: Counts, queueBusy: boolean): Tab {
  if (c.updates > 0) return "updates";
  if (c.news > 0) return "news";
  if (queueBusy) return "queue";
  return "activity";
}

export function newerThan(log: LogEntry[], seen: number): number {
  return log.filter((e) => e.at > seen).length;
}

// The first notice of the own profile, as its visibility stands.
export function profileNotice(isPublic: boolean, badges: boolean): string {
  const head = isPublic
    ? "Your profile is on: other readers can see your photo, username and what you're reading. You choose what's shown."
    : "Your profile is private: nobody else can see it. You can show it to other readers from your profile.";
  return head + (badges ? " You can earn badges for it too." : "");
}
