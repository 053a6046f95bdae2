// The reader's Translate button (key T), its menu and the banner shown while
// the pages in view are being translated.
import { useEffect, useRef, useState } from "react";
import { platform } from "../model/keys";
import { openSystemSettings } from "./api";
import { translateFeatureOn } from "./background";
import { SeriesTranslationDialog } from "./GlossaryEditor";
import { languageName } from "./logic";
import { PENDING_TEXT, WHOLE_VOLUME_LLM, WHOLE_VOLUME_OFF, WHOLE_VOLUME_TITLE, buttonTexts, engineFooter, engineNotice, volumeLine } from "./menu";
import { OfflineModelDownload } from "./OfflineModelDownload";
import { SOURCE_LANGUAGES } from "./prefs";
import { SavedTranslationsPanel } from "./SavedTranslationsPanel";
import { notesOpsOf } from "./SeriesNotes";
import type { ReaderTranslation } from "./service";
import "./translate-menu.css";

const showing = (t: ReaderTranslation) => t.active;

// The two top-bar buttons: Translate (toggles, or explains through the menu
// what is missing) and the language menu's.
export function TranslateButtons({ t, menu, setMenu, strip }: { t: ReaderTranslation; menu: boolean; setMenu(open: boolean): void; strip: boolean }) {
  const present = t.supported && translateFeatureOn();
  const press = () => {
    if (t.status && t.status !== "installed") {
      if (!t.on) t.setOn(true);
      setMenu(!menu);
    } else t.toggle();
  };
  const pressRef = useRef(press);
  pressRef.current = press;
  useEffect(() => {
    if (!present || strip) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "t" && e.key !== "T") return;
      if (e.altKey || e.ctrlKey || e.metaKey || document.querySelector('[aria-modal="true"]')) return;
      const el = e.target as HTMLElement | null;
      if (el && (/^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName) || el.isContentEditable)) return;
      e.preventDefault();
      pressRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [present, strip, pressRef]);
  if (!present) return null;
  const b = buttonTexts({ on: t.on, showing: showing(t), waiting: showing(t) && t.waiting, error: t.error, target: t.target });
  return (
    <>
      <button type="button" className={`reader-translate${t.on ? " on" : ""}${t.on && !showing(t) ? " pending" : ""}`} aria-label={b.label} title={b.title} aria-pressed={t.on} onClick={press}>
        {showing(t) && t.waiting && <span className="reader-spinner" aria-hidden="true" />}
        {b.text}
      </button>
      <button type="button" className="reader-translate-menu-btn" aria-label="Translation language" title="Translation language" aria-expanded={menu} onClick={() => setMenu(!menu)}>
        ▾
      </button>
    </>
  );
}

export function TranslateBanner({ t }: { t: ReaderTranslation }) {
  if (t.on && !showing(t) && t.supported && translateFeatureOn())
    return (
      <div className="reader-translate-status" role="status" data-testid="translate-pending">
        {PENDING_TEXT} The menu (▾) says what's missing.
      </div>
    );
  if (!showing(t) || !t.waiting) return null;
  return (
    <div className="reader-translate-status" role="status">
      <span className="reader-spinner" aria-hidden="true" />
      Translating into {languageName(t.target)}…
    </div>
  );
}

type Props = { t: ReaderTranslation; seriesKey: string; seriesTitle: string; close(): void; openSettings(): void };

export function TranslateMenu({ t, seriesKey, seriesTitle, close, openSettings }: Props) {
  const [dialog, setDialog] = useState<"notes" | "saved" | null>(null);
  const mac = platform() === "mac";
  const notice = engineNotice({ kind: t.engine.kind, status: t.status, appleAvailable: t.appleAvailable, source: t.source, target: t.target, mac });
  const on = showing(t);
  const to = languageName(t.target);
  const llm = t.engine.kind === "llm";
  const footer = engineFooter(t.engine.kind, t.engine.model, mac);
  const line = on && t.wholeVolume ? volumeLine(t.volumeProgress, t.queuePaused) : null;
  const targets = t.languages.some((l) => l.id === t.target) ? t.languages : [{ id: t.target, status: t.status }, ...t.languages];
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !dialog) {
        e.stopPropagation();
        close();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [close, dialog]);

  return (
    <>
    <div className="reader-popover reader-translate-pop" role="dialog" aria-label="Translate" onWheel={(e) => e.stopPropagation()}>
      <h3 className="rtm-title">Translate</h3>
      <div className="rtm-langs">
        <select className="field" aria-label="Translate from" value={t.source} onChange={(e) => t.setSource(e.target.value)}>
          {SOURCE_LANGUAGES.map((c) => (
            <option key={c} value={c}>
              {languageName(c)}
            </option>
          ))}
        </select>
        <span aria-hidden="true">→</span>
        <select className="field" aria-label="Translation language" value={t.target} onChange={(e) => t.setTarget(e.target.value)}>
          {targets.map((l) => (
            <option key={l.id} value={l.id}>
              {languageName(l.id) + (l.status === "download" ? "  ↓" : "")}
            </option>
          ))}
        </select>
      </div>

      {notice ? (
        <div className="rtm-notice" data-testid="translate-notice">
          {notice.kind === "offlineDownload" ? (
            <OfflineModelDownload model={t.offline} source={t.source} target={t.target} />
          ) : (
            <p>{notice.text}</p>
          )}
          {notice.kind === "llm" && (
            <div className="rtm-actions">
              <button type="button" onClick={t.recheckModel}>
                Check again
              </button>
              <button type="button" onClick={() => t.setEngine({ kind: "offline" })}>
                Or use the built-in translator — nothing else to install
              </button>
            </div>
          )}
          {notice.kind === "download" && (
            <div className="rtm-actions">
              <button type="button" disabled={t.preparing} onClick={() => void t.downloadLanguage()}>
                {t.preparing ? notice.busy : notice.button}
              </button>
              <button type="button" className="rtm-link" onClick={() => void openSystemSettings().catch(() => {})}>
                {notice.link}
              </button>
            </div>
          )}
        </div>
      ) : (
        <div className="rtm-actions rtm-main">
          <button type="button" className="rtm-primary" onClick={t.toggle}>
            {on ? "Show the original" : `Translate into ${to}`}
          </button>
          {on && (
            <button type="button" title="Translate the page(s) in view again, replacing what's saved (your corrections stay)" onClick={t.retranslate}>
              Retranslate
            </button>
          )}
          <button
            type="button"
            disabled={!seriesKey}
            title={llm ? "This series' glossary, story and characters" : "This series' glossary: names and terms translated a set way"}
            onClick={() => setDialog("notes")}
          >
            Notes
          </button>
          <button type="button" disabled={!seriesKey} title="This series' saved translations — read, correct or delete them" onClick={() => setDialog("saved")}>
            Saved
          </button>
          <label className={`rtm-whole${on ? "" : " off"}`} title={WHOLE_VOLUME_TITLE + (llm ? WHOLE_VOLUME_LLM : "")}>
            <input type="checkbox" checked={on && t.wholeVolume} disabled={!on} onChange={(e) => t.setWholeVolume(e.target.checked)} />
            Translate the whole volume in the background
          </label>
          {!on && <p className="rtm-whole-note">{WHOLE_VOLUME_OFF}</p>}
          {line && (
            <div className="rtm-volume" data-testid="translate-volume">
              <span>{line.text}</span>
              {line.fraction !== undefined && (
                <div className="rtm-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(line.fraction * 100)}>
                  <div style={{ width: `${line.fraction * 100}%` }} />
                </div>
              )}
            </div>
          )}
        </div>
      )}

      <footer className="rtm-foot">
        <span title={footer.title}>{footer.text}</span>
        <button
          type="button"
          className="rtm-link"
          onClick={() => {
            close();
            openSettings();
          }}
        >
          Settings
        </button>
      </footer>
    </div>
      {dialog === "notes" && <SeriesTranslationDialog seriesKey={seriesKey} title={seriesTitle} source={t.source} target={t.target} notes={notesOpsOf(t)} onClose={() => setDialog(null)} />}
      {dialog === "saved" && (
        <SavedTranslationsPanel
          initialSeries={seriesKey}
          onClose={({ changed }) => {
            setDialog(null);
            if (changed) t.reload();
          }}
        />
      )}
    </>
  );
}
