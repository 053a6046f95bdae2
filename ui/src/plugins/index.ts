// What the shell uses of the plug-ins screen: the seen-versions record made
// ready before the first screen, and the sidebar's fresh mark.
import { addFreshSource, notifyFreshChanged } from "../components/fresh";
import { onboardingDone } from "../model/keys";
import { pendingUpdateStore } from "../updates";
import { anyNotes, prepareSeenVersions } from "./notes";

let started = false;

export function startPluginNotes(): void {
  if (started) return;
  started = true;
  prepareSeenVersions(onboardingDone.get());
  addFreshSource(() => (anyNotes(pendingUpdateStore.get()) ? "plugins" : null));
  pendingUpdateStore.subscribe(notifyFreshChanged);
}
