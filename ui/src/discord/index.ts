// What the shell uses of Discord presence: the publisher it feeds and the
// Settings section.
import { presenceStatus, sendPresence, windowVisible } from "./api";
import { createPresence, defaultPresenceDeps } from "./presence";

export { DiscordCard } from "./DiscordCard";
export type { ReaderSource } from "./presence";

export const FIRST_CONNECT_NOTICE = "Discord Rich Presence is on: your Discord profile now shows what you're reading in Varnel.";

export const discordPresence = createPresence(defaultPresenceDeps({ send: sendPresence, status: presenceStatus, visible: windowVisible }));
export { webServiceOrigin } from "./settings";
