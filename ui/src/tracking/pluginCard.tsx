// Tracking's card on the Plugins screen.
import { Gauge } from "lucide-react";
import type { PluginCardEnv, PluginCardProps } from "../model/services";
import { SITE_ORDER } from "./contract";
import { trackingStore, useTracking } from "./instance";
import { TrackingNote } from "./TrackingCard";

export function TrackingPluginCard({ Card, ready, version, notes }: PluginCardEnv) {
  const tracking = useTracking();
  const trackingStoreNow = trackingStore();
  const trackedSites = SITE_ORDER.filter((s) => trackingStoreNow.isSignedIn(s));
  const card: PluginCardProps = {
    id: "tracking",
    name: "Tracking",
    icon: <Gauge size={24} />,
    gradient: ["#4a5cff", "#22b8cf"],
    about: "Keeps your lists on the tracking sites up to date as you read, and brings your progress from them into Varnel.",
    pill: tracking.on && trackingStoreNow.activeSites().length > 0 ? "On" : "Off",
    tagline: trackedSites.length ? `Reading tracker · ${trackedSites.map((s) => trackingStoreNow.siteName(s)).join(", ")}` : "Reading tracker",
    fresh: "plugin-tracking",
    version: version("tracking"),
    features: ready(
      "6 tracking sites, one or all at once",
      "Sends chapters and volumes read as you read",
      "Matches your series on each site; check and fix every match in Manage",
      "Marks series Reading when you start and Completed when you finish",
      "Import your progress and statuses (and AniList's custom lists), with a preview",
      "Status, score and dates for each site from the series page",
    ),
    notes,
    note: "",
    children: <TrackingNote />,
  };
  return <Card {...card} />;
}
