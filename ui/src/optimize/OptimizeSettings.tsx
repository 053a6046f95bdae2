// Step 2's measures and settings on the Optimize screen: the folder now
// and the estimated result with its encoded samples, then compression,
// page size, grayscale, CPU use and the saved profiles. All of it reads and
// sets the Optimize state.
import {
  CPU_HINT,
  cpuAdvice,
  cpuLabel,
  cpuMax,
  cpuRecommended,
  cpuWarning,
  formatBytes,
  notSmaller,
  plural,
  profileMatches,
  profileTip,
  recommendation,
  savingWords,
} from "./logic";
import { optimizeState, useOptimizeState } from "./state";
import { Slider } from "../components/controls";

const PRESETS = [
  { label: "Best quality", format: "webp", quality: 92 },
  { label: "Balanced", format: "avif", quality: 62 },
  { label: "Best compression", format: "avif", quality: 45 },
] as const;
const SIZES = [
  { label: "Original", w: 0, h: 0 },
  { label: "Mobile · 720px", w: 720, h: 0 },
  { label: "Tablet · 1200px", w: 1200, h: 0 },
  { label: "E-reader · 1600px", w: 1600, h: 0 },
  { label: "HD · 2400px", w: 2400, h: 0 },
];

const pixels = (v: string) => {
  const n = Number(v);
  return v.trim() === "" || !Number.isFinite(n) || n <= 0 ? 0 : Math.round(n);
};

// `shown`: the estimated bytes of what is picked; `pct` the saving.
export function NowAndEstimate({ shown, pct }: { shown: number | null; pct: number | null }) {
  const s = useOptimizeState();
  return (
    <>
      <div className="optimize-now-est">
        <div className="optimize-block" data-testid="optimize-now">
          <small>NOW</small>
          {s.analysis ? (
            s.analysis.files ? (
              <>
                <strong>{formatBytes(s.analysis.total_bytes)}</strong>
                <span>
                  {s.analysis.files} {plural(s.analysis.files, "image")} · average {formatBytes(s.analysis.average_bytes)}
                </span>
                {s.analysis.dimensions[0] && (
                  <span>
                    Mostly {s.analysis.dimensions[0].width}×{s.analysis.dimensions[0].height}
                  </span>
                )}
              </>
            ) : (
              <span>No images found in this folder.</span>
            )
          ) : (
            <span>{s.analyzing ? "Reading the images…" : "Pick a series to see its size."}</span>
          )}
        </div>
        <div className="optimize-block" data-testid="optimize-estimate">
          <small>ESTIMATED RESULT</small>
          {shown !== null && pct !== null ? (
            <>
              <strong>{formatBytes(shown)}</strong>
              <span>
                {savingWords(pct)} · {s.picked.length ? `the ${s.picked.length} selected` : "whole folder"}
              </span>
              {notSmaller(s.preview, pct) && <span className="optimize-warn">Not smaller than the originals — try AVIF or a lower quality.</span>}
            </>
          ) : (
            <span>{s.previewPending ? "Encoding a sample…" : "Shows once the images are read."}</span>
          )}
          {s.previewPending && shown !== null && <span className="optimize-dim">Encoding a sample…</span>}
          <small className="optimize-dim">
            {s.preview
              ? "Projected from a real encoded sample of this folder's first pages."
              : "Approximated from current sizes and dimensions; the final size varies with artwork detail and original format."}{" "}
            Any page that wouldn&apos;t shrink keeps its original file, so nothing inflates.
          </small>
        </div>
      </div>
      {!!s.preview?.samples.length && (
        <div className="optimize-samples" data-testid="optimize-preview">
          {s.preview.samples.map((p, i) => (
            <figure key={`${p.name}-${i}`}>
              <img src={p.output_data_url} alt={p.name} />
              <figcaption>
                {p.name} · {formatBytes(p.input_bytes)} → {formatBytes(p.output_bytes)}
              </figcaption>
            </figure>
          ))}
        </div>
      )}
    </>
  );
}

export function SettingsFields({ busy }: { busy: boolean }) {
  const s = useOptimizeState();
  const rec = recommendation(s.analysis);
  const cpuValue = Math.min(s.threads || cpuRecommended(s.cpus), cpuMax(s.cpus));
  return (
    <>
      <fieldset className="optimize-block" disabled={busy}>
        <h3>Compression</h3>
        <div className="optimize-chips">
          {rec && (
            <button type="button" onClick={() => optimizeState.applyRecommended(s.analysis)}>
              Recommended
            </button>
          )}
          {PRESETS.map((p) => (
            <button
              key={p.label}
              type="button"
              className={s.settings.format === p.format && s.settings.quality === p.quality ? "active" : ""}
              onClick={() => optimizeState.setSettings({ format: p.format, quality: p.quality })}
            >
              {p.label}
            </button>
          ))}
        </div>
        <div className="optimize-chips" role="radiogroup" aria-label="Format">
          <button type="button" role="radio" aria-checked={s.settings.format === "webp"} className={s.settings.format === "webp" ? "active" : ""} onClick={() => optimizeState.setSettings({ format: "webp" })}>
            WebP <small>WebP: small and widely supported.</small>
          </button>
          <button type="button" role="radio" aria-checked={s.settings.format === "avif"} className={s.settings.format === "avif" ? "active" : ""} onClick={() => optimizeState.setSettings({ format: "avif" })}>
            AVIF <small>AVIF: the best compression, slower to encode.</small>
          </button>
        </div>
        <label className="optimize-slider">
          Quality <strong>{s.settings.quality}</strong>
          <Slider min={1} max={100} value={s.settings.quality} aria-label="Quality" onChange={(e) => optimizeState.setSettings({ quality: Number(e.target.value) })} />
        </label>
      </fieldset>

      <fieldset className="optimize-block" disabled={busy}>
        <h3>Page size</h3>
        <div className="optimize-chips">
          {SIZES.map((z) => (
            <button key={z.label} type="button" className={s.settings.maxWidth === z.w && s.settings.maxHeight === z.h ? "active" : ""} onClick={() => optimizeState.setSettings({ maxWidth: z.w, maxHeight: z.h })}>
              {z.label}
            </button>
          ))}
        </div>
        <div className="optimize-fields">
          <label>
            Max width (px)
            <input inputMode="numeric" placeholder="No limit" value={s.settings.maxWidth || ""} onChange={(e) => optimizeState.setSettings({ maxWidth: pixels(e.target.value) })} />
          </label>
          <label>
            Max height (px)
            <input inputMode="numeric" placeholder="No limit" value={s.settings.maxHeight || ""} onChange={(e) => optimizeState.setSettings({ maxHeight: pixels(e.target.value) })} />
          </label>
        </div>
        <small className="optimize-dim">
          Pages larger than the max size are shrunk to fit, keeping their proportions; smaller pages are never enlarged. Leave a field empty to keep that dimension unrestricted.
        </small>
      </fieldset>

      <fieldset className="optimize-block" disabled={busy}>
        <h3>Options</h3>
        <label className="optimize-switch">
          <input type="checkbox" checked={s.settings.grayscale} onChange={(e) => optimizeState.setSettings({ grayscale: e.target.checked })} />
          <span>
            Convert to grayscale
            <small>
              For black-and-white e-readers (Kindle, Kobo…). Color pages become gray and get smaller; pages that are already B/W barely change. Saved separately in{" "}
              <code>optimized … ({s.settings.format}, grayscale)</code>, so your color version stays intact.
            </small>
          </span>
        </label>
        {s.cpus > 1 && (
          <div className="optimize-cpu" data-testid="optimize-cpu">
            <label className="optimize-slider">
              CPU usage <strong>{cpuLabel(cpuValue, s.cpus)}</strong>
              <Slider min={1} max={cpuMax(s.cpus)} value={cpuValue} aria-label="CPU usage" onChange={(e) => optimizeState.setThreads(Number(e.target.value))} />
            </label>
            <div className="optimize-ends">
              <small>1 · gentle</small>
              {cpuValue !== cpuRecommended(s.cpus) && (
                <button type="button" className="link" onClick={() => optimizeState.setThreads(cpuRecommended(s.cpus))}>
                  Use recommended ({cpuRecommended(s.cpus)})
                </button>
              )}
              <small>{cpuMax(s.cpus)} · max</small>
            </div>
            {cpuWarning(cpuValue, s.cpus) && <p className="optimize-warn">{cpuWarning(cpuValue, s.cpus)}</p>}
            <small className="optimize-dim">
              {CPU_HINT}
              {cpuAdvice(cpuValue, s.cpus)}
            </small>
          </div>
        )}
      </fieldset>
    </>
  );
}

export function Profiles({ busy }: { busy: boolean }) {
  const s = useOptimizeState();
  return (
    <div className="optimize-block">
      <h3>Profiles</h3>
      <div className="optimize-chips">
        <button type="button" disabled={busy} onClick={() => void optimizeState.saveProfile()}>
          Save current
        </button>
        {s.profiles.map((p) => (
          <span key={p.id} className="optimize-profile">
            <button type="button" disabled={busy} aria-pressed={profileMatches(p, s.settings)} className={profileMatches(p, s.settings) ? "active" : ""} title={profileTip(p)} onClick={() => optimizeState.useProfile(p)}>
              {p.name}
            </button>
            <button type="button" className="link" aria-label="Delete profile" title="Delete profile" onClick={() => optimizeState.deleteProfile(p.id)}>
              ×
            </button>
          </span>
        ))}
      </div>
      {!s.profiles.length && <small className="optimize-dim">Save these settings to reuse them on other series.</small>}
    </div>
  );
}
