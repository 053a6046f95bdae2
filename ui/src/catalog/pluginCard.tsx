// Manga Trelo's card on the Plugins screen: the release tracker of the
// series followed.
import { BellRing } from "lucide-react";
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import type { PluginCardEnv, PluginCardProps } from "../model/services";
import { useStore } from "../model/store";
import { useFollows } from "./state";

export function MangaTreloCard({ Card, Toggle, ready, soon }: PluginCardEnv) {
  const trelo = useStore(pluginSwitch("mangatrelo"));
  const following = useFollows().size;
  const card: PluginCardProps = {
    id: "mangatrelo",
    name: "Manga Trelo",
    icon: <BellRing size={24} />,
    gradient: ["#ff7a59", "#ff3d7f"],
    about: "Watches the series you follow and the ones in your library for new chapters and volumes, and tells you when they're out.",
    pill: trelo ? "On" : "Off",
    tagline: trelo && following > 0 ? `Release tracker · following ${following}` : "Release tracker",
    features: [
      ...ready("New-chapter and new-volume alerts for series you follow", "Auto-follows every series already in your library"),
      ...soon("Pipe alerts to your own Telegram or Discord chat"),
    ],
    note: trelo ? "Watching your followed series for new chapters." : "Following and new-chapter alerts are paused.",
    children: <Toggle on={trelo} set={(v) => setPluginSwitch("mangatrelo", v)} />,
  };
  return <Card {...card} />;
}
