// The Organize feature: its runner, for the series screen and the settings card.
export { OrganizeCard } from "./OrganizeCard";
export { organize, setPartialDownloader, useOrganize } from "./runner";
export type { OrganizeFormat } from "./logic";
export { CHAPTERS_PER_VOLUME } from "./logic";
export { catalogEntries } from "./catalog";
export { organizeFormat, organizeTemplate } from "./settings";
