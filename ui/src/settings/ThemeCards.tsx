// The Appearance (with the custom theme builder), Font and Accessibility cards.
import { useEffect, useMemo, useState } from "react";
import { NewPill } from "../components/NewPill";
import { useShell } from "../model/context";
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { applyAccessibility, applyTheme, FONT_STACKS, useThemeApplied } from "../theme";
import { customTokens, DEFAULT_CUSTOM, normalizeCustom, parseThemeCode, PRESETS, readabilityReport, shuffled, themeCode, type CustomTheme } from "../theme";
import { Card, Choices, Row, Slider, Switch } from "../components/controls";
import { a11y, coverColours, customTheme, setReduceMotion, setThemeValue, setUiScale, theme as themeKeys, type SavedTheme } from "../model/keys";
import { PictureColours } from "./PictureColours";

const THEMES = ["dark", "light", "pink", "blue", "custom", "auto"] as const;
type ThemeValue = (typeof THEMES)[number];
const SWATCH: Record<string, string> = { dark: "#0e1116", light: "#efeae1", pink: "#f0398a", blue: "#468bec" };

function storedThemeValue(): ThemeValue {
  const v = themeKeys.value.get() ?? "auto";
  return (THEMES as readonly string[]).includes(v) ? (v as ThemeValue) : v.startsWith("saved:") ? "custom" : "dark";
}

const SLIDER_DEFAULT = { tint: 35, warmth: 0, depth: 50 };

function SliderRow({ label, min, max, value, onChange, ends, note, field }: {
  label: string; min: number; max: number; value: number; onChange(v: number): void; ends: [string, string]; note: string;
  field: keyof typeof SLIDER_DEFAULT;
}) {
  return (
    <Row label={label} note={note}>
      <span className="slider-end">{ends[0]}</span>
      <Slider
        aria-label={label}
        min={min}
        max={max}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
        onDoubleClick={() => onChange(SLIDER_DEFAULT[field])}
      />
      <span className="slider-end">{ends[1]}</span>
    </Row>
  );
}

function Builder({ rec, setRec }: { rec: CustomTheme; setRec(r: CustomTheme): void }) {
  const shell = useShell();
  const [code, setCode] = useState("");
  const [name, setName] = useState("");
  const [saved, setSaved] = useState<SavedTheme[]>(customTheme.saved.get);
  const tokens = useMemo(() => customTokens(rec), [rec]);
  const report = useMemo(() => readabilityReport(tokens), [tokens]);
  const put = (p: Partial<CustomTheme>) => setRec(normalizeCustom({ ...rec, ...p }));
  const saveAs = () => {
    const id = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
    const named = name.trim().slice(0, 40) || `My theme ${saved.length + 1}`;
    store([...saved, { ...rec, id, name: named }]);
    setName("");
    shell.push(`Saved “${named}”`, "success");
  };
  const store = (next: SavedTheme[]) => {
    customTheme.saved.set(next);
    setSaved(next);
  };
  return (
    <div className="builder">
      {saved.length > 0 && (
        <ul className="saved-themes" aria-label="Saved themes">
          {saved.map((t) => (
            <li key={t.id}>
              <button type="button" className="chip" onClick={() => setRec(normalizeCustom(t))}>
                <span className="swatch" style={{ background: normalizeCustom(t).accent }} />★ {t.name}
              </button>
              <button
                type="button"
                className="btn small"
                onClick={() => {
                  store(saved.map((x) => (x.id === t.id ? { ...rec, id: t.id, name: t.name } : x)));
                  shell.push(`Updated “${t.name}”`, "success");
                }}
              >
                Update
              </button>
              <button type="button" className="btn small" aria-label={`Delete ${t.name}`} onClick={() => store(saved.filter((x) => x.id !== t.id))}>
                Delete
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="presets">
        {PRESETS.map((p) => (
          <button key={p.name} type="button" className="chip" onClick={() => setRec(p.rec)}>
            <span className="swatch" style={{ background: p.rec.accent }} />
            {p.name}
          </button>
        ))}
        <button type="button" className="chip" title="A random accent, tint, warmth and depth on the current base" onClick={() => setRec(shuffled(rec.base))}>
          ⟳ Shuffle
        </button>
      </div>
      <Row label="Base">
        <Choices label="Base" value={rec.base} onChange={(b) => put({ base: b })} options={[{ value: "dark", label: "Dark" }, { value: "light", label: "Light" }]} />
      </Row>
      <Row label="Accent">
        <input type="color" aria-label="Accent colour" value={rec.accent} onChange={(e) => put({ accent: e.target.value })} />
        <input
          className="hex"
          aria-label="Accent hex"
          defaultValue={rec.accent}
          key={rec.accent}
          onBlur={(e) => /^#?[0-9a-f]{3}([0-9a-f]{3})?$/i.test(e.target.value.trim()) && put({ accent: "#" + e.target.value.trim().replace(/^#/, "") })}
        />
      </Row>
      <PictureColours onAccent={(accent) => put({ accent })} />
      <Row label="Success and danger" note="Used for finished badges and delete buttons. Adjusted for contrast like everything else.">
        <input type="color" aria-label="Success colour" value={rec.success ?? "#43c49b"} onChange={(e) => put({ success: e.target.value })} />
        <input type="color" aria-label="Danger colour" value={rec.danger ?? "#ef6e7d"} onChange={(e) => put({ danger: e.target.value })} />
      </Row>
      <SliderRow label="Surface tint" field="tint" min={0} max={100} value={rec.tint} onChange={(v) => put({ tint: v })} ends={["Neutral", "Colourful"]} note="How far backgrounds and cards lean toward the accent." />
      <SliderRow label="Warmth" field="warmth" min={-100} max={100} value={rec.warmth} onChange={(v) => put({ warmth: v })} ends={["Cool", "Warm"]} note="Shifts the greys toward blue or toward paper." />
      <SliderRow label="Depth" field="depth" min={0} max={100} value={rec.depth} onChange={(v) => put({ depth: v })} ends={["Flat", "Layered"]} note="How much cards and panels stand out from the background." />
      <div className="builder-actions">
        <button type="button" className="btn" onClick={() => setRec({ ...DEFAULT_CUSTOM, base: rec.base, accent: rec.accent })}>
          Reset sliders
        </button>
        <input className="code name" aria-label="Theme name" placeholder={`My theme ${saved.length + 1}`} maxLength={40} value={name} onChange={(e) => setName(e.target.value)} />
        <button type="button" className="btn" onClick={saveAs}>
          Save theme
        </button>
        <button
          type="button"
          className="btn"
          onClick={() =>
            navigator.clipboard
              .writeText(themeCode(rec))
              .then(() => shell.push("Theme code copied", "success"))
              .catch(() => shell.push("Couldn't reach the clipboard", "error"))
          }
        >
          Copy
        </button>
        <input className="code" aria-label="Theme code" placeholder={themeCode(rec)} value={code} onChange={(e) => setCode(e.target.value)} />
        <button
          type="button"
          className="btn"
          onClick={() => {
            const r = parseThemeCode(code);
            if (!r) return shell.push("That isn't a Varnel theme code", "error");
            setRec(r);
            setCode("");
            shell.push("Theme loaded", "success");
          }}
        >
          Load
        </button>
      </div>
      <div className="preview" style={{ background: tokens["--bg"], color: tokens["--text"] }} aria-label="Preview">
        <div className="preview-card" style={{ background: tokens["--card"], borderColor: tokens["--line"] }}>
          <strong>Series title</strong>
          <span style={{ color: tokens["--dim"] }}>12 chapters · 3 days ago</span>
          <span style={{ color: tokens["--accent-text"] }}>Continue reading</span>
          <span className="preview-btn" style={{ background: tokens["--accent-solid"] }}>
            Read
          </span>
        </div>
      </div>
      <ul className="readability">
        {report.map((r) => (
          <li key={r.label} className={r.pass ? "pass" : "fail"}>
            <span>{r.label}</span>
            <span>{r.ratio.toFixed(1)}:1</span>
          </li>
        ))}
      </ul>
      <p className="settings-note" title="Each number compares how bright a text colour is against what's behind it. 1:1 means identical and invisible; 21:1 is black on white. 4.5:1 or more is the accessibility standard (WCAG AA) for comfortable reading.">
        Varnel adjusts text colours for you, so whatever you pick stays readable. <u>How is this measured?</u>
      </p>
    </div>
  );
}

export function AppearanceCard() {
  // Storage is the truth: every apply (here, in other cards, after a sync) re-reads it.
  useThemeApplied();
  const value = storedThemeValue();
  const recJson = JSON.stringify(normalizeCustom(customTheme.custom.get() ?? DEFAULT_CUSTOM));
  const rec = useMemo<CustomTheme>(() => JSON.parse(recJson), [recJson]);
  const pair = themeKeys.autoPair.get();
  const [cover, setCover] = useState(coverColours.get);
  const saved = customTheme.saved.get();
  const choose = (v: ThemeValue) => {
    setThemeValue(v);
    applyTheme();
  };
  const setRec = (r: CustomTheme) => {
    customTheme.custom.set(r);
    if (themeKeys.value.get() !== "custom") setThemeValue("custom");
    applyTheme();
  };
  const pairOptions = [
    { value: "light", label: "Light" },
    { value: "dark", label: "Dark" },
    { value: "pink", label: "Pink" },
    { value: "blue", label: "Blue" },
    { value: "custom", label: "Custom (builder)" },
    ...saved.map((s) => ({ value: `saved:${s.id}`, label: `★ ${s.name}` })),
  ];
  const setPairSide = (side: "light" | "dark", v: string) => {
    themeKeys.autoPair.set({ ...pair, [side]: v });
    applyTheme();
  };
  return (
    <Card anchor="appearance" title="Appearance" hint="Pick a theme, or choose Custom to build your own. Auto follows your system's light/dark setting.">
      <Choices
        label="Theme"
        value={value}
        onChange={choose}
        options={THEMES.map((t) => ({
          value: t,
          label: t === "auto" ? "Auto" : t[0].toUpperCase() + t.slice(1),
          note: t === "auto" ? "follow system" : undefined,
          extra: t === "custom" ? <NewPill feature="theme-builder" /> : undefined,
          swatch:
            t === "auto" ? undefined : (
              <span
                className="swatch"
                style={{ background: t === "custom" ? `linear-gradient(90deg, ${rec.accent} 50%, ${rec.base === "dark" ? "#13151a" : "#f7f4ee"} 50%)` : SWATCH[t] }}
              />
            ),
        }))}
      />
      {value === "auto" && (
        <>
          {(["light", "dark"] as const).map((side) => (
            <Row key={side} label={`When your system is ${side}`}>
              <select className="field" aria-label={`When your system is ${side}`} value={pair[side]} onChange={(e) => setPairSide(side, e.target.value)}>
                {pairOptions.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </Row>
          ))}
        </>
      )}
      {value === "custom" && <Builder rec={rec} setRec={setRec} />}
      <Row label={<>Cover colours <NewPill feature="cover-colours" /></>} note="Each series' page and its reader take on the colours of its cover, on any theme.">
        <Switch
          label="Cover colours"
          on={cover}
          onChange={(v) => {
            coverColours.set(v);
            setCover(v);
            sendWindowEvent(WindowEvents.coverColours, v);
          }}
        />
      </Row>
    </Card>
  );
}

const FONTS: { id: string; label: string; note?: string }[] = [
  { id: "zen", label: "Varnel", note: "default" },
  { id: "system", label: "System" },
  { id: "rounded", label: "Rounded", note: "from your system" },
  { id: "serif", label: "Serif", note: "from your system" },
  { id: "mono", label: "Mono" },
];

export function FontCard() {
  useThemeApplied();
  const font = themeKeys.font.get() ?? "zen";
  return (
    <Card anchor="font" title={<>Font <NewPill feature="theme-font" /></>} hint="The typeface used across the app. Manga pages are images, so they aren't affected.">
      <div className="choices" role="radiogroup" aria-label="Font">
        {FONTS.map((f) => (
          <button
            key={f.id}
            type="button"
            role="radio"
            aria-checked={font === f.id}
            className={`choice${font === f.id ? " on" : ""}`}
            style={{ fontFamily: FONT_STACKS[f.id] }}
            onClick={() => {
              themeKeys.font.set(f.id);
              applyTheme();
            }}
          >
            <span>{f.label}</span>
            {f.note && <span className="choice-note">{f.note}</span>}
          </button>
        ))}
      </div>
    </Card>
  );
}

function systemReduce(): boolean {
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}

export function AccessibilityCard() {
  const [scale, setScale] = useState(a11y.uiScale.get);
  const [reduce, setReduce] = useState(() => a11y.reduceMotion.get() ?? systemReduce());
  const [contrastOn, setContrast] = useState(a11y.contrast.get);
  useEffect(() => applyAccessibility(), [scale, reduce, contrastOn]);
  const size = (v: number) => setScale(setUiScale(v));
  return (
    <Card anchor="accessibility" title="Accessibility" hint="Make Varnel easier to see and use. These apply across the whole app and sync to your account.">
      <Row label="Interface size" note="Scales the whole interface — text, buttons and cards — together, for easier reading.">
        <button type="button" className="btn" aria-label="Smaller" disabled={scale <= 80} onClick={() => size(scale - 10)}>
          −
        </button>
        <span className="scale-value">{scale}%</span>
        <button type="button" className="btn" aria-label="Larger" disabled={scale >= 150} onClick={() => size(scale + 10)}>
          +
        </button>
        {scale !== 100 && (
          <button type="button" className="btn" onClick={() => size(100)}>
            Reset to 100%
          </button>
        )}
      </Row>
      <Row label="Reduce motion" note="Minimizes animations and transitions across the app. Off by default.">
        <Switch
          label="Reduce motion"
          on={reduce}
          onChange={(v) => {
            setReduceMotion(v);
            setReduce(v);
          }}
        />
      </Row>
      <Row label="Higher contrast" note="Strengthens text and borders for better legibility. Off by default.">
        <Switch
          label="Higher contrast"
          on={contrastOn}
          onChange={(v) => {
            a11y.contrast.set(v);
            setContrast(v);
          }}
        />
      </Row>
    </Card>
  );
}
