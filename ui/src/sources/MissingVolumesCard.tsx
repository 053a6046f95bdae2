// The series screen's card for plan volumes the library lacks: one missing
// volume downloads at once, more open a chooser.
import { useShell } from "../model/context";
import type { VolumesAnswer } from "../model/notices";
import { catalogSeriesFor, downloadMissingVolumes } from "./requests";
import { missingVolumes } from "./missing";
import "./missing.css";

export function MissingVolumesCard({ title, path, owned }: { title: string; path: string; owned: number[] }) {
  const shell = useShell();
  const cat = catalogSeriesFor(title);
  const missing = missingVolumes(cat, owned);
  if (!missing.length) return null;
  const n = missing.length;
  const go = async () => {
    if (n === 1) return downloadMissingVolumes({ title }, path, [missing[0].n]);
    const a = (await shell.askConfirm({
      title: `${n} missing`,
      volumes: missing.map((v) => ({ n: v.n, chapters: v.chapters.map((num) => ({ num })) })),
      okLabel: `Download all ${n}`,
      cancelLabel: "Cancel",
    })) as VolumesAnswer | boolean;
    if (!a || (typeof a === "object" && !a.confirmed)) return;
    const nums = typeof a === "object" && a.volumes ? a.volumes : missing.map((v) => v.n);
    if (nums.length) await downloadMissingVolumes({ title }, path, nums);
  };
  return (
    <div className="series-card series-missing" data-testid="missing-volumes">
      <span className="series-missing-count">{n} missing</span>
      <button type="button" className="btn small" title={`${n} ${n === 1 ? "volume" : "volumes"} missing`} onClick={() => void go()}>
        Download missing volumes
      </button>
    </div>
  );
}
