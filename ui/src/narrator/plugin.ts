// The Narrator plug-in switch as the reader uses it.
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import { useStore } from "../model/store";

export function useNarratorPlugin(): [boolean, (v: boolean) => void] {
  return [useStore(pluginSwitch("narrator")), (v: boolean) => setPluginSwitch("narrator", v)];
}
