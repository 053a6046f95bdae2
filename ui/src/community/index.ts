// What other features use of profiles, social and badges.
export { BADGES, earnedBadges, featuredBadges, newBadges } from "./badges";
export { MASCOTS, mascotUrl, type MascotId } from "./mascots";
export { accentVars, defaultMascot, resolvePicture, type OwnProfile, type ProfileSettings } from "./profile";
export { reportPopularSearch } from "./social";
export { createPresence, createProfileStore, fetchPublicProfile, ProfileNotFound, type ProfileStore } from "./store";
export { profileStore, startProfiles, useProfile } from "./state";
export { BadgeHost } from "./BadgeHost";
