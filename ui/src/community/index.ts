// News, the notifications log and popover, and the banner strip.
export { Notifications, NotificationsButton, NotificationsPopover, useNotificationCount, type ChapterUpdate, type PopoverInputs } from "./NotificationsPopover";
export { BannerStrip, onPromoSlot } from "./BannerStrip";
export { setNewsSource, fetchNews, type NewsSource } from "./feed";
export { logNotification } from "../model/notificationLog";
export { sanitizeText } from "./text";
export { formatChapterRanges, parseChapterList, numberList, type Chapter } from "./chapters";
export { leaderboard, startContributions, submitContribution, type ContributionItem, type Fields, type Submission } from "./contrib";
export { setRequestsOpening, type RequestsOpening } from "./opening";
