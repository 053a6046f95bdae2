// The end-to-end tests open the plan views on a seeded series, as the
// catalog page will; a production build drops this.
import { createRoot } from "react-dom/client";
import { PlanEditor } from "./PlanEditor";
import type { CatalogSeries } from "./plans";
import { sourcePickerExtra } from "./SourcePicker";
import { SourcesPanel } from "./SourcesPanel";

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
  (window as unknown as { __varnelSources: unknown }).__varnelSources = {
    openPlanEditor: (series: CatalogSeries) => mountAside((close) => <PlanEditor series={series} onClose={close} />),
    openSourcesPanel: (series: CatalogSeries) => mountAside(() => <SourcesPanel series={series} />),
    pickerExtra: sourcePickerExtra,
  };
