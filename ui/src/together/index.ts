// Read Together: shared reading rooms through the relay.
export { ChatFloats, TogetherButton, TogetherOverlays, TogetherPanel, useUnread } from "./TogetherPanel";
export { readTogetherPlugin, useTogether, mutedSetting, type ReaderHold, type TogetherView } from "./useTogether";
export { listRooms, lookupRoom, relayOrigins, relayUrl, type PublicRoom } from "./relay";
export { TogetherSession, type TogetherPos } from "./session";
export { DrawOverlay, DrawToolbar, useDrawState, type DrawState } from "./DrawOverlay";
export { StreamView, useStreamHost } from "./StreamView";
export { streamingSupported } from "./stream";
export { joinByCode, joinPublicRoom, requestStart, startOnSeries, useAutoRequests, type EntryShell } from "./entry";
export { volumeOf as volumeNumberOf } from "./text";
export { TogetherSocialSection } from "./SocialSection";
