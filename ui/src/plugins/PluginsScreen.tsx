// The plug-ins: the features' cards and "Suggest a plugin", in columns by
// the page's own width. Each card's switch is one of the plug-in switches.
import { InfoTip } from "../components/InfoTip";
import type { ScreenProps } from "../model/context";
import { useShell } from "../model/context";
import { registry } from "../model/registry";
import type { PluginCardEnv } from "../model/services";
import { useStore } from "../model/store";
import { installPendingUpdate, pendingUpdateStore } from "../updates";
import { PluginCard, ready, soon } from "./Card";
import { currentVersion } from "./notes";
import "./plugins.css";

const cards = (await registry.get("pluginCards")?.()) ?? [];

// Shown in a card whose feature this build does not have.
export const NOT_OFFERED = "Not in this version of Varnel yet.";

function Toggle({ on, set }: { on: boolean; set(v: boolean): void }) {
  return (
    <button type="button" className={`btn small ${on ? "danger" : "primary"}`} onClick={() => set(!on)}>
      {on ? "Turn off" : "Turn on"}
    </button>
  );
}

export default function PluginsScreen(_props: ScreenProps) {
  const shell = useShell();
  const pending = useStore(pendingUpdateStore);
  const env: PluginCardEnv = {
    Card: PluginCard,
    Toggle,
    ready,
    soon,
    version: currentVersion,
    notes: { pending, onInstall: installPendingUpdate },
    notOffered: NOT_OFFERED,
  };

  return (
    <div className="screen plugins-screen">
      <div className="plugins-page">
        <div className="plugins-head">
          <h1>Plugins</h1>
          <InfoTip
            label="What plugins are"
            title="Plugins"
            below
            body="External apps and add-ons that plug into Varnel. Each one works on this computer; signing in only adds sync across your devices."
          />
        </div>
        <div className="plugins-grid">
          {cards.map(({ id, Card }) => (
            <Card key={id} {...env} />
          ))}
          <button type="button" className="plugin-suggest" onClick={() => shell.navigate("requests")}>
            <strong>Suggest a plugin</strong>
            <span>Missing an app or add-on you'd like Varnel to work with? Tell us in Requests.</span>
            <span className="plugin-suggest-link">Open Requests →</span>
          </button>
        </div>
      </div>
    </div>
  );
}
