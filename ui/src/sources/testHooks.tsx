// The end-to-end tests open the plan views on a seeded series, as the
// catalog page will; a production build drops this.
import { createRoot } from "react-dom/client";
import { PlanEditor } from "./PlanEditor";
import type { CatalogSeries } from "./plans";
import { sourcePickerExtra } from "./SourcePicker";
import { SourcesPanel } from "./SourcesPanel";
import { catalogState, followModel, type CatalogUpdates } from "../catalog";
import { autoDownloadPass, newChapters } from "./newChapters";
import { downloadControls, phoneIntakeNow } from "./phoneRequests";

function mountAside(render: (close: () => void) => React.ReactNode): () => void {
  const host = document.createElement("div");
  host.className = "e2e-sources-host";
  document.body.appendChild(host);
  const root = createRoot(host);
  const close = () => {
    root.unmount();
    host.remove();
  };
  root.render(render(close));
  return close;
}

if (import.meta.env.MODE !== "production" && typeof window !== "undefined")
  Object.assign(((window as unknown as { __varnelSources?: object }).__varnelSources ??= {}), {
    openPlanEditor: (series: CatalogSeries) => mountAside((close) => <PlanEditor series={series} onClose={close} />),
    openSourcesPanel: (series: CatalogSeries) => mountAside(() => <SourcesPanel series={series} />),
    pickerExtra: sourcePickerExtra,
    // The new-chapter watch: its pass, its list, and the feeds it follows.
    autoDownloadPass,
    newChapters: newChapters.get,
    setUpdates: (feed: CatalogUpdates) => catalogState().setUpdates(feed),
    follow: (ids: string[]) => followModel().addAll(ids),
    downloadControls,
    phoneIntake: phoneIntakeNow,
  });
