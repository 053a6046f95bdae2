// The end-to-end tests open the series translation dialog without the
// reader's Translate menu; a production build drops this.
import { createRoot } from "react-dom/client";
import { SeriesTranslationDialog } from "./GlossaryEditor";

export function exposeNotesDialogForTesting() {
  if (import.meta.env.MODE === "production" || typeof window === "undefined") return;
  (window as unknown as { __varnelNotes: unknown }).__varnelNotes = {
    open(seriesKey: string, title: string, source = "en", target = "es") {
      const host = document.createElement("div");
      document.body.append(host);
      const root = createRoot(host);
      const close = () => {
        root.unmount();
        host.remove();
      };
      root.render(<SeriesTranslationDialog seriesKey={seriesKey} title={title} source={source} target={target} onClose={close} />);
    },
  };
}
