// The reader's settings popover: layout, direction, zoom, background, auto-turn.
import { useEffect, useState } from "react";
import { useEscapeToClose } from "../components/modal";
import { Slider } from "../components/controls";
import { readerController as ctl, useReaderState } from "./controller";
import { AUTO_TURN_CHOICES, BACKGROUNDS, intervalLabel, type ReaderMode } from "./logic";

export function ReaderSettings({
  viewZoom,
  setViewZoom,
  book,
  toggleBook,
  chooseMode,
  pinBars,
  togglePin,
  close,
}: {
  viewZoom: number;
  setViewZoom: (pct: number) => void;
  book: boolean;
  toggleBook: () => void;
  chooseMode: (m: ReaderMode) => void;
  pinBars: boolean;
  togglePin: () => void;
  close: () => void;
}) {
  useEscapeToClose(close);
  const st = useReaderState();
  const [custom, setCustom] = useState(String(st.autoTurnSecs));
  useEffect(() => setCustom(String(st.autoTurnSecs)), [st.autoTurnSecs]);
  const [zoomText, setZoomText] = useState(String(viewZoom));
  useEffect(() => setZoomText(String(viewZoom)), [viewZoom]);
  const mode = st.readerMode;
  const takeCustom = () => {
    ctl.setAutoTurnSecs(Number(custom));
    setCustom(String(ctl.get().autoTurnSecs));
  };
  const takeZoom = () => {
    const v = Number(zoomText);
    if (zoomText.trim() !== "" && Number.isFinite(v)) setViewZoom(v);
    setZoomText(String(viewZoom));
  };
  return (
    <div className="reader-popover" role="dialog" aria-label="Reader settings" onWheel={(e) => e.stopPropagation()}>
      <div className="reader-row">
        <span>Layout</span>
        {(
          [
            ["single", "1", "Single page"],
            ["double", "2", "Double page"],
            ["webtoon", "⇕", "Long strip (webtoon)"],
          ] as const
        ).map(([m, t, title]) => (
          <button key={m} type="button" title={title} aria-pressed={mode === m} onClick={() => chooseMode(m)}>
            {t}
          </button>
        ))}
      </div>
      {mode !== "webtoon" && (
        <div className="reader-row">
          <span>Direction</span>
          <button type="button" title="Left-to-right reading" aria-pressed={st.readerDirection === "ltr"} onClick={() => ctl.setReadingDirection("ltr")}>
            LTR
          </button>
          <button type="button" title="Right-to-left reading" aria-pressed={st.readerDirection === "rtl"} onClick={() => ctl.setReadingDirection("rtl")}>
            RTL
          </button>
        </div>
      )}
      {mode === "single" && !book && (
        <div className="reader-row">
          <span>Fit</span>
          <button type="button" title="Fit the whole page in view" aria-pressed={st.readerFit === "page"} onClick={() => ctl.setReaderFit("page")}>
            Page
          </button>
          <button type="button" title="Fill the width and scroll down" aria-pressed={st.readerFit === "width"} onClick={() => ctl.setReaderFit("width")}>
            Width
          </button>
        </div>
      )}
      <div className="reader-row">
        <span>Zoom</span>
        <input
          type="number"
          aria-label="Zoom percent"
          min={100}
          max={400}
          step={5}
          value={zoomText}
          onChange={(e) => {
            setZoomText(e.target.value);
            const v = Number(e.target.value);
            if (v >= 100 && v <= 400) setViewZoom(v);
          }}
          onBlur={takeZoom}
          onKeyDown={(e) => e.key === "Enter" && takeZoom()}
        />
        <span>%</span>
        <Slider
          aria-label="Zoom"
          min={100}
          max={400}
          step={5}
          value={viewZoom}
          onChange={(e) => setViewZoom(Number(e.target.value))}
        />
      </div>
      <div className="reader-row">
        <span>Background</span>
        {BACKGROUNDS.map((b) => (
          <button
            key={b.value}
            type="button"
            className="reader-swatch"
            title={b.label}
            aria-pressed={st.readerBg === b.value}
            style={{ background: b.screen ?? "var(--surface, #333)" }}
            onClick={() => ctl.setReaderBg(b.value)}
          />
        ))}
        <input type="color" aria-label="Custom color" title="Custom color" value={/^#/.test(st.readerBg) ? st.readerBg : "#202020"} onChange={(e) => ctl.setReaderBg(e.target.value)} />
      </div>
      {mode === "double" && !book && (
        <label className="reader-row">
          <input type="checkbox" checked={st.spreadsSolo} onChange={() => ctl.toggleSpreadsSolo()} /> Landscape pages solo
        </label>
      )}
      {mode !== "webtoon" && (
        <label className="reader-row">
          <input type="checkbox" checked={book} onChange={toggleBook} /> Book mode
        </label>
      )}
      <label className="reader-row">
        <input type="checkbox" checked={st.autoTurn} onChange={() => ctl.setAutoTurn(!st.autoTurn)} /> Auto-turn pages
      </label>
      <div className="reader-row">
        {AUTO_TURN_CHOICES.map((s) => (
          <button key={s} type="button" aria-pressed={st.autoTurnSecs === s} onClick={() => ctl.setAutoTurnSecs(s)}>
            {intervalLabel(s)}
          </button>
        ))}
        <span>Custom</span>
        <input
          type="number"
          aria-label="Seconds per page"
          min={2}
          max={300}
          value={custom}
          onChange={(e) => setCustom(e.target.value)}
          onBlur={takeCustom}
          onKeyDown={(e) => e.key === "Enter" && takeCustom()}
        />
        <span>s / page</span>
      </div>
      <label className="reader-row">
        <input type="checkbox" checked={pinBars} onChange={togglePin} /> Pin bars
      </label>
    </div>
  );
}
