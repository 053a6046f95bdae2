// The Background picture card.
import { useReducer, useRef, useState } from "react";
import { NewPill } from "../components/NewPill";
import { useShell } from "../model/context";
import { applyTheme, useThemeApplied } from "../theme";
import { choosePicture, PICTURE_ERROR, removePicture, setBackdrop, useBackdropState } from "../theme";
import { matchedTheme } from "../theme";
import { DEFAULT_CUSTOM, normalizeCustom } from "../theme";
import { Card, Choices, Row, Slider, Switch } from "../components/controls";
import { backdrop, customTheme, theme as themeKeys, type BackdropSettings } from "../model/keys";

export function BackdropCard() {
  const shell = useShell();
  useThemeApplied();
  const [, bump] = useReducer((x: number) => x + 1, 0);
  const st = useBackdropState();
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const s = backdrop.settings.get();
  const put = (p: Partial<BackdropSettings>) => {
    setBackdrop(p);
    bump();
  };
  const strength = Math.min(s.strength, st.cap);

  const onFile = async (file: File | undefined) => {
    if (!file) return;
    setBusy(true);
    try {
      await choosePicture(file);
    } catch {
      shell.push(PICTURE_ERROR, "error");
    } finally {
      setBusy(false);
      bump();
      if (input.current) input.current.value = "";
    }
  };

  const match = () => {
    const m = matchedTheme(backdrop.stats.get() ?? { samples: [], lightness: 0, palette: [] });
    if (!m) return;
    customTheme.custom.set(normalizeCustom({ ...normalizeCustom(customTheme.custom.get() ?? DEFAULT_CUSTOM), ...m }));
    themeKeys.value.set("custom");
    applyTheme();
  };

  return (
    <Card
      anchor="background"
      title={
        <>
          Background picture <NewPill feature="theme-background" />
        </>
      }
      hint="Show a picture of your own behind the library and the rest of the app (not while reading)."
    >
      <Row label="Picture">
        {st.preview && <img className="backdrop-thumb" src={st.preview} alt="Your background picture" />}
        <button type="button" className="btn" disabled={busy} onClick={() => input.current?.click()}>
          {st.picture ? "Change…" : "+ Choose a picture"}
        </button>
        {st.picture && (
          <button type="button" className="btn" disabled={busy} onClick={() => void removePicture().then(bump)}>
            Remove
          </button>
        )}
        <input
          ref={input}
          type="file"
          accept="image/*"
          aria-label="Picture file"
          hidden
          onChange={(e) => void onFile(e.target.files?.[0])}
        />
      </Row>
      {st.picture && (
        <>
          <Row label={s.on ? "Showing" : "Hidden"}>
            <Switch label="Show background picture" on={s.on} onChange={(on) => put({ on })} />
          </Row>
          <Row
            label="Picture strength"
            note={st.cap < 100 ? `Up to ${st.cap}% with this picture and theme — more would make text hard to read.` : undefined}
          >
            <Slider
              aria-label="Picture strength"
              min={0}
              max={st.cap}
              value={strength}
              onChange={(e) => put({ strength: Number(e.target.value) })}
            />
            <span className="slider-value">{strength}%</span>
          </Row>
          <Row label="Softness">
            <Slider aria-label="Softness" min={0} max={30} value={s.blur} onChange={(e) => put({ blur: Number(e.target.value) })} />
            <span className="slider-value">{s.blur === 0 ? "Sharp" : `${s.blur}px`}</span>
          </Row>
          <Row label="Focus on">
            <Choices
              label="Focus on"
              value={s.position}
              onChange={(position) => put({ position })}
              options={[
                { value: "top", label: "Top" },
                { value: "center", label: "Center" },
                { value: "bottom", label: "Bottom" },
              ]}
            />
          </Row>
          <Row label="Glass" note="Cards and the sidebar turn see-through, so more of the picture shows.">
            <Switch label="Glass" on={s.glass} onChange={(glass) => put({ glass })} />
          </Row>
          {(backdrop.stats.get()?.palette.length ?? 0) > 0 && (
            <Row label="Theme">
              <button type="button" className="btn" onClick={match}>
                Match theme to picture
              </button>
            </Row>
          )}
        </>
      )}
    </Card>
  );
}
