// The popover's and the strip's live views of the news and the log.
import { useEffect, useState } from "react";
import { logSeenAt, readLog, type LogEntry } from "../model/notificationLog";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { startNewsSchedule } from "./feed";
import { readFeed, type NewsFeed } from "./news";

export const REFRESH_MS = 60_000;

// Re-read on every "varnel:news" and every minute, so start and end times
// take effect without a fetch.
export function useNewsFeed(signedIn: boolean): NewsFeed {
  const [feed, setFeed] = useState(() => readFeed(signedIn));
  useEffect(() => {
    startNewsSchedule();
    const again = () => setFeed(readFeed(signedIn));
    again();
    const off = onWindowEvent(WindowEvents.news, again);
    const t = setInterval(again, REFRESH_MS);
    return () => {
      off();
      clearInterval(t);
    };
  }, [signedIn]);
  return feed;
}

export function useLog(): { log: LogEntry[]; seen: number } {
  const [state, setState] = useState(() => ({ log: readLog(), seen: logSeenAt() }));
  useEffect(() => onWindowEvent(WindowEvents.notifications, () => setState({ log: readLog(), seen: logSeenAt() })), []);
  return state;
}
