// The rail's Notifications button and its popover: new-chapter updates, the
// news, the activity log and the queue.
import { memo, useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { Bell } from "lucide-react";
import { useOutsidePress } from "../components/outsidePress";
import { QueueTab } from "../jobs";
import { clearLog, logSeenAt, markLogSeen, type LogEntry } from "../model/notificationLog";
import { afterPaint } from "../model/store";
import { openExternal } from "../platform";
import { TranslateQueueRows, useTranslateQueue } from "../translate";
import { useJobs } from "../jobs";
import { useLogEntries, useLogSeen, useNewsFeedNow } from "./hooks";
import { activityRow, badgeCount, badgeText, newerThan, openingTab, relativeTime, type Counts, type Tab } from "./logic";
import { markNewsRead, type NewsFeed, type NewsItem } from "./news";
import "./community.css";

export interface ChapterUpdate {
  id?: string;
  path?: string;
  title: string;
  cover?: string;
  newCount: number;
  followed?: boolean;
}

export interface PopoverInputs {
  updates: ChapterUpdate[];
  onOpenUpdate?(u: ChapterUpdate): void;
  onDownloadUpdate?(u: ChapterUpdate): void;
  pendingDownloads: number;
  signedIn: boolean;
  onDownloads(): void;
}

export function NotificationsButton({ count, open, busy, buttonRef, onToggle }: {
  count: number;
  open: boolean;
  busy: boolean;
  buttonRef: RefObject<HTMLButtonElement | null>;
  onToggle(): void;
}) {
  return (
    <button
      ref={buttonRef}
      type="button"
      className={`rail-item notifications-button${open ? " current" : ""}`}
      title="Notifications and queue"
      aria-label={count > 0 ? `Notifications, ${count} new` : "Notifications"}
      aria-expanded={open}
      onClick={onToggle}
    >
      <span className="rail-icon" aria-hidden="true">
        <Bell size={18} strokeWidth={1.75} aria-hidden="true" focusable="false" />
      </span>
      <span className="rail-label">Notifications</span>
      {count > 0 && (
        <span className="rail-badge notifications-count" data-testid="notifications-count">
          {badgeText(count)}
        </span>
      )}
      {busy && <span className="rail-dot running" aria-hidden="true" />}
    </button>
  );
}

// The button and its popover, one subtree: opening it redraws only this. The
// popover shows the feed and the log the button already holds, and the log
// counts as seen in the click that opens it, so opening is one render.
export const Notifications = memo(function Notifications({ inputs, busy }: { inputs: PopoverInputs; busy: boolean }) {
  // while open: the time the log was last seen before it opened
  const [seenBefore, setSeenBefore] = useState<number | null>(null);
  const ref = useRef<HTMLButtonElement>(null);
  const [feed, readFeedNow] = useNewsFeedNow(inputs.signedIn);
  const log = useLogEntries();
  const seen = useLogSeen();
  // updates, unread news and log entries since the popover was last opened
  const count = badgeCount({ updates: inputs.updates.length, news: feed.unread, activity: newerThan(log, seen), queue: 0 });
  const toggle = () => {
    if (seenBefore !== null) return setSeenBefore(null);
    setSeenBefore(logSeenAt());
    markLogSeen();
    // start and end times that passed since the last read show at once
    readFeedNow();
  };
  const close = useCallback(() => setSeenBefore(null), []);
  return (
    <>
      <NotificationsButton count={count} open={seenBefore !== null} busy={busy} buttonRef={ref} onToggle={toggle} />
      {seenBefore !== null && <NotificationsPopover inputs={inputs} feed={feed} log={log} seenBefore={seenBefore} buttonRef={ref} onClose={close} />}
    </>
  );
});

const TAB_NAMES: Record<Tab, string> = { updates: "Updates", news: "News", activity: "Activity", queue: "Queue" };

export function NotificationsPopover({ inputs, feed, log, seenBefore, buttonRef, onClose }: {
  inputs: PopoverInputs;
  feed: NewsFeed;
  log: LogEntry[];
  // what was new when it opened: the Activity count
  seenBefore: number;
  buttonRef: RefObject<HTMLButtonElement | null>;
  onClose(): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const jobs = useJobs();
  const tq = useTranslateQueue();
  const counts: Counts = {
    updates: inputs.updates.length,
    news: feed.unread,
    activity: newerThan(log, seenBefore),
    queue: jobs.length + tq.jobs.length + (inputs.pendingDownloads > 0 ? 1 : 0),
  };
  const [tab, setTab] = useState<Tab>(() => openingTab(counts, jobs.length > 0 || tq.jobs.length > 0));
  useEffect(() => {
    if (tab !== "news") return;
    const unread = feed.news.filter((n) => n.unread).map((n) => n.id);
    if (unread.length) markNewsRead(unread);
  }, [tab, feed]);

  useOutsidePress(
    ref,
    true,
    useCallback((t: HTMLElement) => !buttonRef.current?.contains(t) && onClose(), [buttonRef, onClose]),
  );
  // after the first frame: focusing earlier would lay out every row before it
  useEffect(() => afterPaint(() => ref.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')?.focus()), []);
  const close = () => {
    onClose();
    buttonRef.current?.focus();
  };

  return (
    <div
      ref={ref}
      className="popover rail-popover notifications-popover"
      role="dialog"
      aria-label="Notifications"
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.stopPropagation();
        close();
      }}
    >
      <div className="tabs" role="tablist">
        {(Object.keys(TAB_NAMES) as Tab[]).map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            className={`tab${tab === t ? " current" : ""}`}
            onClick={() => setTab(t)}
          >
            {TAB_NAMES[t]}
            {counts[t] > 0 && <span className="tab-count">{counts[t]}</span>}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-label={TAB_NAMES[tab]} className="notifications-panel">
        {tab === "updates" && <UpdatesTab inputs={inputs} onClose={onClose} />}
        {tab === "news" && <NewsTab items={feed.news} />}
        {tab === "activity" && <ActivityTab log={log} />}
        {tab === "queue" && (
          <QueueTab
            extra={tq.jobs.length > 0 ? <TranslateQueueRows /> : undefined}
            pendingDownloads={inputs.pendingDownloads}
            onDownloads={() => {
              onClose();
              inputs.onDownloads();
            }}
          />
        )}
      </div>
    </div>
  );
}

function UpdatesTab({ inputs, onClose }: { inputs: PopoverInputs; onClose(): void }) {
  if (inputs.updates.length === 0)
    return <p className="queue-empty">You're all caught up. New chapters for series in your library — or ones you follow in Discover — show here.</p>;
  return (
    <ul className="notif-list">
      {inputs.updates.map((u) => (
        <li key={u.id ?? u.path ?? u.title} className="notif-row">
          <button
            type="button"
            className="notif-open"
            onClick={() => {
              onClose();
              inputs.onOpenUpdate?.(u);
            }}
          >
            {u.cover ? <img className="notif-cover" src={u.cover} alt="" /> : <span className="notif-cover" aria-hidden="true" />}
            <span className="notif-text">
              <span className="notif-title">{u.title}</span>
              <span className="notif-detail">
                {u.newCount > 0 ? `+${u.newCount} new ${u.newCount === 1 ? "chapter" : "chapters"}` : "New chapters available"}
                {u.followed ? " · following" : ""}
              </span>
            </span>
          </button>
          {inputs.onDownloadUpdate && (
            <button type="button" className="btn small" aria-label={`Download the new chapters of ${u.title}`} onClick={() => inputs.onDownloadUpdate?.(u)}>
              Download
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}

function NewsTab({ items }: { items: (NewsItem & { unread: boolean })[] }) {
  if (items.length === 0) return <p className="queue-empty">No news right now. Announcements from the Varnel team show up here.</p>;
  return (
    <ul className="notif-list">
      {items.map((n) => {
        const t = Date.parse(n.date);
        return (
          <li key={n.id} className={`notif-news${n.unread ? " unread" : ""}`}>
            <span className="notif-title">{n.title}</span>
            {n.body && <span className="notif-body">{n.body}</span>}
            {!Number.isNaN(t) && <span className="notif-date">{new Date(t).toLocaleDateString()}</span>}
            {n.url && (
              <button type="button" className="btn small" onClick={() => openExternal(n.url)}>
                {n.cta || "Open"} ↗
              </button>
            )}
          </li>
        );
      })}
    </ul>
  );
}

// Every row in one render (rows out of view skip their layout, see the
// stylesheet); the dot is the row's own ::before.
function ActivityTab({ log }: { log: LogEntry[] }) {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, []);
  if (log.length === 0) return <p className="queue-empty">No activity yet. Download events (started, finished, failed) will be logged here with timestamps.</p>;
  return (
    <>
      <ul className="notif-list">
        {log.map((e) => {
          const r = activityRow(e);
          return (
            <li key={e.id} className="notif-activity" data-type={e.type} data-tone={r.tone}>
              <span className="notif-title">{r.title}</span>
              <span className="notif-verb">{r.verb}</span>
              {r.detail && <span className="notif-detail">{r.detail}</span>}
              <span className="notif-when">{relativeTime(e.at, now)}</span>
            </li>
          );
        })}
      </ul>
      <button type="button" className="link" onClick={clearLog}>
        Clear activity
      </button>
    </>
  );
}
