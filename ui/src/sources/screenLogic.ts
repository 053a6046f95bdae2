// The Downloads screen's texts and the rules behind its buttons.
import type { IncompleteVolume } from "../model/suwayomi";
import { chapterList } from "./plans";
import { incompleteVolumes, isUnfinished, pad2, plural, type DownloadItem, type DownloadStatus } from "./records";

export const MASS_DOWNLOAD_ADVICE =
  "Suwayomi isn't a mass downloader. Each download hits the source site directly, and sources rate-limit or ban IPs that pull too much at once. Grab what you'll read, spread big series over time, and turn on “Space out downloads” in Settings.";

export const STATUS_LABEL: Record<DownloadStatus, string> = {
  active: "Downloading",
  queued: "Queued",
  paused: "Paused",
  done: "Done",
  error: "Failed",
  cancelled: "Cancelled",
};

const KiB = 1024;
const MiB = KiB * 1024;
const GiB = MiB * 1024;
const TiB = GiB * 1024;

export function spacingSpan(sec: number): string {
  return sec % 60 === 0 ? `${sec / 60} min` : `${sec}s`;
}

export function headLine(items: readonly DownloadItem[], spacingSec: number): string {
  const n = items.filter((e) => isUnfinished(e.status)).length;
  let s = n > 0 ? `${n} in progress or queued` : "Nothing in the queue";
  s += " · one at a time";
  if (spacingSec > 0) s += `, spaced ${spacingSpan(spacingSec)} apart to protect your access`;
  return s;
}

export function largeQueue(items: readonly DownloadItem[], spacingSec: number): { title: string; text: string } | null {
  const open = items.filter((e) => isUnfinished(e.status));
  const vols = open.reduce((a, e) => a + (Number(e.vols) || 0), 0);
  if (vols < 20 && open.length < 5) return null;
  return {
    title: `Large queue · ${open.length} series${vols > 0 ? `, ${plural(vols, "volume", "volumes")}` : ""} pending`,
    text: MASS_DOWNLOAD_ADVICE + (spacingSec > 0 ? "" : " Spacing is currently off."),
  };
}

// "Vol. 01–03, 05": consecutive numbers joined into runs.
export function volumesText(e: Pick<DownloadItem, "plan" | "vols">): string {
  if (!Array.isArray(e.plan)) return e.vols > 0 ? `All ${plural(e.vols, "volume", "volumes")}` : "";
  const nums = [...new Set(e.plan.map((v) => v.n))].sort((a, b) => a - b);
  const parts: string[] = [];
  for (let i = 0; i < nums.length; i++) {
    let j = i;
    while (j + 1 < nums.length && Number.isInteger(nums[j]) && nums[j + 1] === nums[j] + 1) j++;
    parts.push(j > i ? `${pad2(nums[i])}–${pad2(nums[j])}` : pad2(nums[i]));
    i = j;
  }
  return parts.length ? `Vol. ${parts.join(", ")}` : "";
}

// Loose chapters are named by their chapters, and a finished run that packed
// nothing by what it kept: neither claims a volume format.
function looseText(e: DownloadItem): string {
  const chapters = (e.plan ?? []).flatMap((v) => (Array.isArray(v.chapters) ? v.chapters : []));
  if (e.raw) return chapters.length ? `Ch. ${chapterList(chapters)} · loose chapters` : "Loose chapters";
  const r = e.result;
  if (e.status === "done" && r && !(r.volumes?.length) && Number(r.chapters_downloaded) > 0)
    return `${plural(Number(r.chapters_downloaded), "chapter", "chapters")} kept loose, not packed`;
  return "";
}

export function entryLine(e: DownloadItem): string {
  const vols = volumesText(e);
  let s = looseText(e) || [vols, (e.format || "cbz").toUpperCase()].filter(Boolean).join(" · ");
  if (e.matchTitle && e.matchTitle !== e.title) s += ` · matched "${e.matchTitle}"`;
  return s;
}

export function sizeText(bytes: number): string {
  if (bytes >= GiB) return `${(bytes / GiB).toFixed(1)} GB`;
  if (bytes >= MiB) return `${Math.round(bytes / MiB)} MB`;
  return `${Math.max(1, Math.round(bytes / KiB))} KB`;
}

export function speedText(bps: number): string {
  if (!(bps > 0)) return "";
  if (bps >= MiB) return `${(bps / MiB).toFixed(1)} MB/s`;
  if (bps >= KiB) return `${Math.round(bps / KiB)} KB/s`;
  return `${Math.round(bps)} B/s`;
}

export function usageAmount(bytes: number): string {
  if (!(bytes > 0)) return "0 MB";
  if (bytes >= TiB) return `${(bytes / TiB).toFixed(2)} TB`;
  if (bytes >= GiB) return `${(bytes / GiB).toFixed(1)} GB`;
  if (bytes >= MiB) return `${Math.round(bytes / MiB)} MB`;
  return `${Math.max(1, Math.round(bytes / KiB))} KB`;
}

export function finishedLine(e: DownloadItem, locale?: string): string {
  if (!e.finishedAt || isUnfinished(e.status)) return "";
  const verb = e.status === "done" ? "Downloaded" : e.status === "error" ? "Failed" : "Cancelled";
  const d = new Date(e.finishedAt);
  const date = d.toLocaleDateString(locale, { month: "short", day: "numeric" });
  const time = d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  let s = `${verb} ${date} · ${time}`;
  if (e.status === "done" && Number(e.bytes) > 0) s += ` · ${sizeText(Number(e.bytes))}`;
  return s;
}

// The files a delete moves to the trash. An entry with a plan deletes only
// its volume files: without any it deletes nothing, since its series
// folder may hold volumes the library had before.
export function deleteTargets(e: DownloadItem): string[] {
  if (e.status === "cancelled") return (e.result?.partial_paths ?? []).filter(Boolean);
  if (e.status !== "done") return [];
  const files = (e.result?.volumes ?? []).map((v) => v.file).filter(Boolean);
  if (Array.isArray(e.plan)) return files;
  const path = e.result?.series_path;
  return path ? [path] : files;
}

// What a delete of a finished entry takes from its series, so automatic
// downloads never fetch it again: its plan, else the whole catalog plan.
export function deletedParts(e: DownloadItem): { title: string; chapters: number[]; volumes: number[] } | null {
  if (e.status !== "done") return null;
  const plan = Array.isArray(e.plan) ? e.plan : (e.series?.volumePlan ?? []);
  const chapters = plan.flatMap((v) => (Array.isArray(v.chapters) ? v.chapters : []));
  const volumes = e.raw ? [] : plan.map((v) => v.n);
  return { title: e.series?.title ?? e.title, chapters, volumes };
}

export function deleteWhat(e: DownloadItem): string {
  if (e.status === "cancelled") return "the partially downloaded files";
  const files = (e.result?.volumes ?? []).filter((v) => v.file).length;
  if (Array.isArray(e.plan) && files > 0) return files === 1 ? "this volume" : `these ${files} volumes`;
  return "this whole series";
}

export function deleteDetail(e: DownloadItem): string {
  if (Array.isArray(e.plan)) return `${e.title} · Vol. ${e.plan.map((v) => pad2(v.n)).join(", ")}`;
  return `${e.title} · All ${plural(e.vols, "volume", "volumes")}`;
}

export function manyDetail(entries: readonly DownloadItem[]): string {
  const head = entries.slice(0, 8).map((e) => e.title).join(" · ");
  return entries.length > 8 ? `${head} …and ${entries.length - 8} more` : head;
}

const BAD_NAME_CHARS = /[<>:"/\\|?*]/g;
export function folderName(name: string): string {
  const s = name.replace(BAD_NAME_CHARS, " ").trim().replace(/\.+$/, "").trim();
  return s || "series";
}

// The series folder on disk, or empty when none is known.
export function folderOf(e: DownloadItem): string {
  if (e.result?.series_path) return e.result.series_path;
  const root = (e.libraryRoot ?? "").replace(/[/\\]+$/, "");
  if (!root) return "";
  const sep = root.includes("\\") && !root.includes("/") ? "\\" : "/";
  return `${root}${sep}${folderName(e.seriesName || e.series?.title || e.title)}`;
}

// "Vol. 01 · 3 pages missing (Ch. 1 · page 2, …)"; "not written" when none arrived.
export function incompleteNote(v: IncompleteVolume): string {
  const n = v.missing_pages.length;
  const list = v.missing_pages.slice(0, 6).join(", ") + (n > 6 ? "…" : "");
  return `Vol. ${v.n} · ${plural(n, "page", "pages")} missing${v.file ? "" : " — not written"} (${list}).`;
}

export function entryNotes(e: DownloadItem): { icon: string; text: string }[] {
  const out: { icon: string; text: string }[] = [];
  if (e.chapterPull && e.status !== "error" && e.status !== "cancelled")
    out.push({
      icon: "≡",
      text:
        e.status === "done"
          ? "Loose chapters downloaded (not packed). Use Organize to pack them into .cbz volumes."
          : "Downloading loose chapters — not packed into .cbz volumes.",
    });
  if (e.status !== "done") return out;
  for (const v of incompleteVolumes(e)) out.push({ icon: "⚠", text: incompleteNote(v) });
  const k = e.coversMissing ?? 0;
  if (!e.chapterPull && k > 0) {
    const v = e.result?.volumes?.length ?? 0;
    out.push({
      icon: "⚠",
      text: `${k} of ${v} ${v === 1 ? "volume" : "volumes"} packed without a MangaDex cover (couldn't be resolved). Re-download or re-bake to fetch them.`,
    });
  }
  const skipped = e.skippedPages ?? [];
  if (skipped.length) {
    const n = skipped.length;
    const list = skipped.slice(0, 6).join(", ") + (n > 6 ? "…" : "");
    out.push({
      icon: "⚠",
      text: `${plural(n, "page", "pages")} couldn't be fetched from the source and ${n === 1 ? "was" : "were"} skipped (${list}). ${n === 1 ? "That image appears" : "Those images appear"} to be missing on the source itself.`,
    });
  }
  return out;
}

export function progressLabel(status: DownloadStatus, p: { phase?: string; label?: string } | undefined): string {
  if (status === "paused") return "Paused · resume to continue";
  return (p?.phase === "organize" ? "Packing volumes · " : "") + (p?.label || "Starting…");
}

export function percent(p: { done?: number; total?: number } | undefined): number {
  return p?.total ? Math.round(((p.done ?? 0) / p.total) * 100) : 0;
}

// Seconds until a spaced start, rounded up.
export function countdown(nextStartAt: number, now: number): number {
  return nextStartAt > now ? Math.ceil((nextStartAt - now) / 1000) : 0;
}
