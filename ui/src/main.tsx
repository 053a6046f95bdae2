import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { initFreshFeatures } from "./components/fresh";
import { App } from "./shell/App";
import { composeFeatures } from "./shell/compose";
import { registry } from "./model/registry";
import { linkAccountToNews } from "./shell/accountLinks";
import { installAccount } from "./account";
import { startCatalog } from "./catalog";
import { startPluginNotes } from "./plugins";
import { setTogetherSocial, startProfiles } from "./community";
import { listRooms, readTogetherPlugin, TogetherSocialSection } from "./together";
import { installSharingStartup } from "./sharing";
import { startTracking } from "./tracking";
import { onWindowEvent, WindowEvents } from "./model/windowEvents";
import { applyTheme, followSystemScheme } from "./theme/apply";
import "./theme/fonts";
import "./theme/themes.css";
import "./shell/shell.css";
import "./components/controls.css";

composeFeatures(registry);
// Theme and font before the first render, so no frame shows the wrong theme.
applyTheme();
followSystemScheme();
onWindowEvent(WindowEvents.settingsSynced, () => applyTheme());
initFreshFeatures();
linkAccountToNews();
installAccount();
startCatalog();
void startTracking();
startPluginNotes();
startProfiles();
setTogetherSocial({ listRooms, Section: TogetherSocialSection, available: () => readTogetherPlugin.get() });
installSharingStartup();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
