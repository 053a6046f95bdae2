// News, the notifications log and popover, and the banner strip.
export { Notifications, NotificationsButton, NotificationsPopover, type ChapterUpdate, type PopoverInputs } from "./NotificationsPopover";
export { BannerStrip, onPromoSlot } from "./BannerStrip";
export { setNewsSource, fetchNews, type NewsSource } from "./feed";
export { logNotification } from "../model/notificationLog";
export { sanitizeText } from "./text";
export { formatChapterRanges, parseChapterList, numberList, type Chapter } from "./chapters";
export { leaderboard, startContributions, submitContribution, type ContributionItem, type Fields, type Submission } from "./contrib";
export { setRequestsOpening, type RequestsOpening } from "./opening";
// What other features use of profiles, social and badges.
export { BADGES, earnedBadges, featuredBadges, newBadges } from "./badges";
export { MASCOTS, mascotUrl, type MascotId } from "./mascots";
export { accentVars, defaultMascot, resolvePicture, type OwnProfile, type ProfileSettings } from "./profile";
export { reportPopularSearch } from "./social";
export { createPresence, createProfileStore, fetchPublicProfile, ProfileNotFound, type ProfileStore } from "./store";
export { profileStore, setReaderSeries, startProfiles, useProfile } from "./state";
export { BadgeHost } from "./BadgeHost";
export { SocialHost } from "./SocialHost";
export { openRankings, openReader, readers, setTogetherSocial, showRankingsOnSocial, type RoomLike, type TogetherSocial } from "./readers";
