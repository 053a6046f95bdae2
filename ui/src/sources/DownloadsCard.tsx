// Settings › Downloads: where downloads go, the preferred sources, how
// chapters are kept, pacing, the new-chapter watch, the managed server's
// turn-off, and the download notifications.
import { useEffect, useState } from "react";
import { useAccount } from "../account";
import { Card, Row, Switch } from "../components/controls";
import { downloadRoot, library, useLibraryState } from "../library";
import { hasBackend, hostKind } from "../platform";
import { listSources, ping, type SourceInfo } from "./api";
import {
  autoFollowCheckHours,
  CHECK_HOURS,
  chooseSlot,
  customMinutes,
  downloadNotices,
  downloadSwitches,
  IDLE_LABELS,
  isPresetSpacing,
  savePreferred,
  shownSlots,
  slotOptions,
  sourceLabel,
  spacingChoice,
  SPACING_PRESETS,
  spacingSec,
} from "./downloadSettings";
import { preferredSources } from "./links";
import { idleMinutes, setIdleMinutes } from "./settings";
import "./sources.css";

type SwitchSetting = { get(): boolean; set(v: boolean): void };

function useSwitch(s: SwitchSetting): [boolean, (v: boolean) => void] {
  const [on, setOn] = useState(s.get);
  return [
    on,
    (v) => {
      s.set(v);
      setOn(v);
    },
  ];
}

function SwitchRow({ label, setting, note, disabled }: { label: string; setting: SwitchSetting; note?: string; disabled?: boolean }) {
  const [on, set] = useSwitch(setting);
  return (
    <Row label={label} note={note}>
      <Switch on={on} onChange={set} label={label} disabled={disabled} />
    </Row>
  );
}

// The installed sources, read without waking a sleeping server.
function useInstalledSources(): SourceInfo[] {
  const [list, setList] = useState<SourceInfo[]>([]);
  useEffect(() => {
    let live = true;
    void (async () => {
      const p = await ping(undefined, false);
      if (!p.connected) return;
      const l = await listSources().catch(() => []);
      if (live) setList(l);
    })();
    return () => {
      live = false;
    };
  }, []);
  return list;
}

function PreferredSources() {
  const sources = useInstalledSources();
  const [stored, setStored] = useState(preferredSources.get);
  const slots = shownSlots(stored, sources);
  const count = slots.filter(Boolean).length;
  const choose = (i: number, id: string) => {
    const next = chooseSlot(slots, i, id);
    savePreferred(next);
    setStored(next);
  };
  return (
    <Row
      label={
        <>
          Preferred download sources <span className="settings-count">{count ? `${count} set` : "Auto"}</span>
        </>
      }
      note="When you download, Varnel tries these sources in order until one has the series — so if your first choice doesn't have it, the next is used. Leave empty for the default (Weeb Central, then whatever's first). Varnel also lets you know when a source that isn't your top choice has more chapters for a title."
    >
      {sources.length === 0 ? (
        <span>Connect Suwayomi and install a source to choose preferred sources.</span>
      ) : (
        <div className="downloads-slots">
          {["1st choice", "2nd choice", "3rd choice"].map((label, i) => (
            <label key={label}>
              <span>{label}</span>
              <select className="field" aria-label={label} value={slots[i]} onChange={(e) => choose(i, e.target.value)}>
                <option value="">— None —</option>
                {slotOptions(slots, i, sources).map((s) => (
                  <option key={s.id} value={String(s.id)}>
                    {sourceLabel(s)}
                  </option>
                ))}
              </select>
            </label>
          ))}
        </div>
      )}
    </Row>
  );
}

function Spacing() {
  const [sec, setSec] = useState(spacingSec.get);
  const [custom, setCustom] = useState(() => !isPresetSpacing(spacingSec.get()));
  const [text, setText] = useState(() => String(Math.round(spacingSec.get() / 60)));
  const store = (v: number) => {
    spacingSec.set(v);
    setSec(v);
    setText(String(Math.round(v / 60)));
  };
  return (
    <Row
      label="Space out downloads"
      note="Wait this long after each download finishes before starting the next, so a large queue doesn't hammer the source and risk a rate-limit or ban. Off by default — downloads run back-to-back."
    >
      <select className="field"
        aria-label="Space out downloads"
        value={custom ? "custom" : String(sec)}
        onChange={(e) => {
          setCustom(e.target.value === "custom");
          store(spacingChoice(e.target.value, sec));
        }}
      >
        {SPACING_PRESETS.map(([l, v]) => (
          <option key={v} value={String(v)}>
            {l}
          </option>
        ))}
        <option value="custom">Custom</option>
      </select>
      {custom && (
        <label className="downloads-minutes">
          <input
            type="number"
            min={1}
            step={1}
            aria-label="minutes between downloads"
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              const v = customMinutes(e.target.value);
              if (v !== null) {
                spacingSec.set(v);
                setSec(v);
              }
            }}
          />{" "}
          minutes between downloads
        </label>
      )}
    </Row>
  );
}

function NumberSelect({ label, options, get, set, disabled, note }: { label: string; options: [string, number][]; get(): number; set(v: number): void; disabled?: boolean; note?: string }) {
  const [v, setV] = useState(get);
  return (
    <Row label={label} note={note}>
      <select className="field"
        aria-label={label}
        disabled={disabled}
        value={String(v)}
        onChange={(e) => {
          set(Number(e.target.value));
          setV(Number(e.target.value));
        }}
      >
        {options.map(([l, n]) => (
          <option key={n} value={String(n)}>
            {l}
          </option>
        ))}
      </select>
    </Row>
  );
}

export function DownloadsCard() {
  const lib = useLibraryState();
  const [stored, setFollow] = useSwitch(downloadSwitches.autoFollow);
  // signed out, the watch has nothing to follow: the switch shows off
  const signedIn = !!useAccount().user;
  const follow = stored && signedIn;
  const folder = lib.roots.length ? downloadRoot() : "";
  return (
    <Card anchor="downloads" title="Downloads" hint="Where new series and volumes are saved, and how their chapters are stored once packed.">
      {hasBackend() && (
        <Row
          label="Download folder"
          note="New downloads go to this folder. It starts as the manga folder you picked at first setup, and it is added to your library so downloads show up there."
        >
          <span className="downloads-folder">{folder || "Not set"}</span>
          {hostKind === "desktop" && (
            <button type="button" className="btn small" disabled={lib.scanning} onClick={() => void library.chooseDownloadFolder()}>
              {lib.scanning ? "Scanning…" : "Change…"}
            </button>
          )}
        </Row>
      )}
      <PreferredSources />
      <SwitchRow
        label="Keep raw chapters in a chapters folder"
        setting={downloadSwitches.rawChaptersFolder}
        note="Chapter downloads go to the same “chapters” subfolder that volume downloads use. On by default."
      />
      <SwitchRow
        label="Put volumes directly in the series folder"
        setting={downloadSwitches.volumesInRoot}
        note="Packed volumes go straight into the series folder instead of its “volumes cbz” subfolder; the raw chapters still go to “chapters”. Off by default; applies to new downloads only."
      />
      <SwitchRow
        label="Delete loose chapter files after packing"
        setting={downloadSwitches.deleteLoose}
        note="Once the volumes are built, the loose chapters in “chapters” are deleted. Off by default."
      />
      <Spacing />
      <SwitchRow
        label="Auto-retry failed downloads"
        setting={downloadSwitches.autoRetry}
        note="A failed download is retried automatically up to twice with a short backoff (handy when Suwayomi wasn't ready yet). Off by default."
      />
      <Row
        label="Auto-download new chapters"
        note="New chapters of the ongoing series in your library and of the series you follow are queued automatically: complete volumes are downloaded and packed, chapters of volumes not out yet are downloaded loose and packed once the volume is complete. Only chapters after the newest one you own count; gaps in older volumes are left alone. Sources are checked on the interval below, and at once when the catalog reports a release. Varnel must be open (the tray is enough) and Suwayomi connected. Off by default."
      >
        <Switch on={follow} onChange={(v) => signedIn && setFollow(v)} disabled={!signedIn} label="Auto-download new chapters" />
      </Row>
      <div className={`downloads-follow${follow ? "" : " dimmed"}`} aria-disabled={!follow}>
        <NumberSelect label="Check sources for new chapters" options={CHECK_HOURS} get={autoFollowCheckHours.get} set={autoFollowCheckHours.set} disabled={!follow} />
        <SwitchRow
          label="Only download complete volumes"
          setting={downloadSwitches.completeVolumesOnly}
          disabled={!follow}
          note="Skip the loose chapters: wait until every chapter of a volume is out, then download and pack it in one go."
        />
      </div>
      <NumberSelect
        label="Turn Suwayomi off when unused"
        options={IDLE_LABELS}
        get={idleMinutes}
        set={setIdleMinutes}
        note="Frees the memory the Suwayomi server takes while nothing needs it. It starts again on its own the next time you search, download or run a Flow, which takes 15–30 seconds. Only the Suwayomi Varnel installed is turned off, never one you run yourself."
      />
      <h3 className="downloads-subhead">Notifications</h3>
      <SwitchRow label="Download finished" setting={downloadNotices.downloadDone} />
      <SwitchRow label="Download failed" setting={downloadNotices.downloadFailed} />
      <SwitchRow label="New chapters in followed series" setting={downloadNotices.newChapters} />
    </Card>
  );
}
