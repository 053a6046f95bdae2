// Read Together's card on the Plugins screen.
import { Users } from "lucide-react";
import { useAccount } from "../account";
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import type { PluginCardEnv, PluginCardProps } from "../model/services";
import { useStore } from "../model/store";

export function TogetherPluginCard({ Card, Toggle, ready, soon, version, notes }: PluginCardEnv) {
  const together = useStore(pluginSwitch("readtogether"));
  const signedIn = !!useAccount().user;
  const card: PluginCardProps = {
    id: "readtogether",
    name: "Read Together",
    icon: <Users size={24} />,
    gradient: ["#f5a623", "#f0683c"],
    about: "Rooms where friends read the same volume: the host turns the pages for everyone and the chat sits beside the page.",
    pill: together ? "On" : "Off",
    tagline: "Read a volume with friends",
    version: version("readtogether"),
    features: [
      ...ready(
        "Rooms of up to 8 readers, joined with a 6-letter code",
        "The host turns the pages for everyone — step away and come back any time",
        "Chat beside the page, each message tagged with its page",
        "Three ways to turn: manual, everyone ready, or timed",
        "Mark a reader away so the room doesn't wait for them",
        "Password-protect a room, remove readers, turn the chat off or close the room",
        "Up next: line up the next volumes or another series — everyone's reader opens it",
        "Rejoin after a disconnect, in the same seat — and see how long you've read together",
        "Draw on the page together — pen, highlighter, arrows, circles, boxes, stamps and a ping",
      ),
      ...soon("Invite friends from their profile"),
    ],
    notes,
    note: !together
      ? "The reader's Together button is hidden."
      : signedIn
        ? "Press Together in the reader's top bar to start a room or join one."
        : "Join a friend's room from the reader's Together button, no account needed. Starting a room needs you to sign in.",
    children: <Toggle on={together} set={(v) => setPluginSwitch("readtogether", v)} />,
  };
  return <Card {...card} />;
}
