// Settings → Discord: every presence setting, a preview of the status it
// gives, and whether the backend is connected to Discord (asked every 3
// seconds while the section is shown).
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { Card, Choices, Row, Switch, type Choice } from "../components/controls";
import { presenceStatus, UNKNOWN_STATUS, type PresenceStatus } from "./api";
import { ACTIVITY_VERBS, buildActivity, PREVIEW_INPUTS } from "./logic";
import { registry } from "../model/registry";
import type { CollectionRef } from "../model/services";
import {
  BROWSING_TEXT_MAX,
  IDLE_MINUTES,
  loadDiscord,
  onDiscordChanged,
  saveDiscord,
  webServiceOrigin,
  type ActivityType,
  type DiscordSettings,
  type ProgressFormat,
  type StatusShows,
  type TimerMode,
} from "./settings";
import "./discord.css";

export const STATUS_POLL_MS = 3000;

function useDiscordSettings(): [DiscordSettings, (c: Partial<DiscordSettings>) => void] {
  const [s, setS] = useState(loadDiscord);
  useEffect(() => onDiscordChanged(() => setS(loadDiscord())), []);
  return [s, (c) => setS(saveDiscord(c))];
}

function useStatus(): PresenceStatus {
  const [st, setSt] = useState<PresenceStatus>(UNKNOWN_STATUS);
  useEffect(() => {
    let live = true;
    const ask = () =>
      void presenceStatus()
        .then((v) => live && setSt(v))
        .catch(() => {});
    ask();
    const t = setInterval(ask, STATUS_POLL_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, []);
  return st;
}

function Preview({ s }: { s: DiscordSettings }) {
  const a = useMemo(() => {
    const now = Math.floor(Date.now() / 1000) - 754;
    return buildActivity({ ...s, on: true }, PREVIEW_INPUTS, { program: now, series: now, chapter: now }, null, true, webServiceOrigin());
  }, [s]);
  if (!a) return null;
  const list = s.statusShows === "details" ? a.details : s.statusShows === "state" ? a.state : "Varnel";
  return (
    <div className="discord-preview" aria-label="Preview of your Discord status">
      <div className="discord-preview-head">{ACTIVITY_VERBS[s.activityType] ?? "Playing"} Varnel</div>
      <div className="discord-preview-body">
        <div className="discord-preview-art" aria-hidden="true">
          {a.assets.small_image ? "▣" : "V"}
        </div>
        <div className="discord-preview-lines">
          <strong>Varnel</strong>
          {a.details && <span data-line="details">{a.details}</span>}
          {a.state && <span data-line="state">{a.state}</span>}
          {a.timestamps && <span className="discord-preview-clock">12:34 elapsed</span>}
        </div>
      </div>
      {a.buttons?.map((b) => (
        <div key={b.label} className="discord-preview-button">
          {b.label}
        </div>
      ))}
      <div className="discord-preview-list">Member list: {list || "Varnel"}</div>
    </div>
  );
}

function CustomText({ value, save }: { value: string; save(v: string): void }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const commit = () => {
    if (text.trim() !== value) save(text.trim());
    else setText(value);
  };
  return (
    <input
      type="text"
      className="discord-text"
      aria-label="Custom text"
      placeholder="Browsing the library, Discovering new manga…"
      maxLength={BROWSING_TEXT_MAX}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => e.key === "Enter" && commit()}
    />
  );
}

type Put = (c: Partial<DiscordSettings>) => void;
type Flag = { [K in keyof DiscordSettings]: DiscordSettings[K] extends boolean ? K : never }[keyof DiscordSettings];

// One setting's switch in its row; `on` when what it shows differs from
// the stored value.
function SwitchRow({ label, flag, s, put, on = s[flag] }: { label: string; flag: Flag; s: DiscordSettings; put: Put; on?: boolean }) {
  return (
    <Row label={label}>
      <Switch label={label} on={on} onChange={(v) => put({ [flag]: v })} />
    </Row>
  );
}

function ChoiceRow<T extends string>({ label, ...choices }: { label: string; value: T; options: Choice<T>[]; onChange(v: T): void }) {
  return (
    <Row label={label}>
      <Choices<T> label={label} {...choices} />
    </Row>
  );
}

const NO_COLLECTIONS: readonly CollectionRef[] = [];
const noChanges = () => () => {};

// The user's collections by name, as they change.
function useCollectionsByName(): CollectionRef[] {
  const c = registry.get("collections");
  const list = useSyncExternalStore(c?.subscribe ?? noChanges, () => c?.list() ?? NO_COLLECTIONS);
  return useMemo(() => [...list].sort((a, b) => a.name.localeCompare(b.name)), [list]);
}

export function DiscordCard() {
  const [s, put] = useDiscordSettings();
  const status = useStatus();
  const collections = useCollectionsByName();
  const connection = !status.configured
    ? "This build of Varnel has no Discord application ID, so presence can't connect."
    : s.on
      ? status.connected
        ? "Connected to Discord."
        : "Waiting for the Discord app. Open it and your status shows up within about 15 seconds."
      : null;
  const at = { s, put };
  return (
    <Card anchor="discord" title="Discord" hint="Show what you're reading on your Discord profile, the way games and music apps do.">
      <SwitchRow label="Show what I'm doing on Discord" flag="on" {...at} />
      {s.on && (
        <>
          <Preview s={s} />
          <h3 className="discord-group">What's shown</h3>
          <SwitchRow label="Show the series title" flag="title" {...at} />
          <SwitchRow label="Show the volume, chapter and page" flag="progress" {...at} />
          {s.progress && (
            <ChoiceRow<ProgressFormat>
              label="Progress as"
              value={s.progressFormat}
              onChange={(progressFormat) => put({ progressFormat })}
              options={[
                { value: "pages", label: "Page 34/52" },
                { value: "percent", label: "65%" },
              ]}
            />
          )}
          <SwitchRow label="Use the series cover as the picture" flag="cover" on={s.cover && s.title} {...at} />
          <SwitchRow label="Show the “Get Varnel” button" flag="button" {...at} />
          <ChoiceRow<TimerMode>
            label="Elapsed time"
            value={s.timer}
            onChange={(timer) => put({ timer })}
            options={[
              { value: "series", label: "Per series" },
              { value: "chapter", label: "Per chapter" },
              { value: "off", label: "Hidden" },
            ]}
          />
          <h3 className="discord-group">How it reads</h3>
          <ChoiceRow<ActivityType>
            label="Activity"
            value={s.activityType}
            onChange={(activityType) => put({ activityType })}
            options={[
              { value: "playing", label: "Playing" },
              { value: "watching", label: "Watching" },
              { value: "listening", label: "Listening to" },
            ]}
          />
          <ChoiceRow<StatusShows>
            label="Member list shows"
            value={s.statusShows}
            onChange={(statusShows) => put({ statusShows })}
            options={[
              { value: "app", label: "Varnel" },
              { value: "details", label: "What I'm reading" },
              { value: "state", label: "Chapter and page" },
            ]}
          />
          <h3 className="discord-group">Outside the reader</h3>
          <SwitchRow label="Also show when I'm not reading" flag="browsing" {...at} />
          {s.browsing && (
            <Row label="Custom text">
              <CustomText value={s.browsingText} save={(browsingText) => put({ browsingText })} />
            </Row>
          )}
          <h3 className="discord-group">Idle and privacy</h3>
          <SwitchRow label="Show “Idle” when I step away" flag="idle" {...at} />
          {s.idle && (
            <ChoiceRow<string>
              label="After"
              value={String(s.idleMinutes)}
              options={IDLE_MINUTES.map((m) => ({ value: String(m), label: `${m} min` }))}
              onChange={(v) => put({ idleMinutes: Number(v) })}
            />
          )}
          <Row
            label="Keep a collection private"
            note={s.hideCollection ? "Series in this collection show as “Reading manga”, without their title or cover." : undefined}
          >
            <select className="field" aria-label="Keep a collection private" value={s.hideCollection} onChange={(e) => put({ hideCollection: e.target.value })}>
              <option value="">None</option>
              {collections.map((c) => (
                <option key={c.id} value={String(c.id)}>
                  {c.name}
                </option>
              ))}
            </select>
          </Row>
        </>
      )}
      <p className="discord-connection" role="status">
        {connection && <span data-connection={status.connected ? "connected" : status.configured ? "waiting" : "unconfigured"}>{connection} </span>}
        Needs the Discord desktop app on this computer, with Settings → Activity Privacy → "Share your detected activities with others" turned on.
        “Idle” counts only what you do in Varnel. Your status clears when Varnel is hidden to the tray or quits.
      </p>
    </Card>
  );
}
