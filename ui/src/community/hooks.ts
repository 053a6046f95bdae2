// The popover's and the strip's live views of the news and the log.
import { useCallback, useEffect, useRef, useState } from "react";
import { logSeenAt, readLog, type LogEntry } from "../model/notificationLog";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { startNewsSchedule } from "./feed";
import { readFeed, type NewsFeed } from "./news";

export const REFRESH_MS = 60_000;

// Re-read on every "varnel:news" and every minute, so start and end times
// take effect without a fetch.
export function useNewsFeed(signedIn: boolean): NewsFeed {
  return useNewsFeedNow(signedIn)[0];
}

// The same, with a way to read it again now (a view opening on it).
export function useNewsFeedNow(signedIn: boolean): [NewsFeed, () => void] {
  const [feed, setFeed] = useState(() => readFeed(signedIn));
  const first = useRef(signedIn);
  const again = useCallback(() => setFeed((was) => sameFeed(was, readFeed(signedIn))), [signedIn]);
  useEffect(() => {
    startNewsSchedule();
    // the first render read it already
    if (first.current !== signedIn) again();
    first.current = signedIn;
    const off = onWindowEvent(WindowEvents.news, again);
    const t = setInterval(again, REFRESH_MS);
    return () => {
      off();
      clearInterval(t);
    };
  }, [signedIn, again]);
  return [feed, again];
}

// The same feed keeps its object, so a refresh that changed nothing draws nothing.
function sameFeed(a: NewsFeed, b: NewsFeed): NewsFeed {
  return JSON.stringify(a) === JSON.stringify(b) ? a : b;
}

export function useLogEntries(): LogEntry[] {
  const [log, setLog] = useState(readLog);
  useEffect(() => onWindowEvent(WindowEvents.notifications, () => setLog(readLog())), []);
  return log;
}

export function useLogSeen(): number {
  const [seen, setSeen] = useState(logSeenAt);
  useEffect(() => onWindowEvent(WindowEvents.notifications, () => setSeen(logSeenAt())), []);
  return seen;
}
