// What other features use of this feature.
export { SidebarCard } from "./SidebarCard";
export { isDrawer, loadRailLayout } from "./layout";
