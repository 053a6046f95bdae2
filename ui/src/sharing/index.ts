// What other features use of this feature.
export { SharingCard } from "./SharingCard";
export { installSharingStartup } from "./startup";
