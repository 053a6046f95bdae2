// The reader's top-bar Narrate button and the narrator's settings pop-over.
import { useEffect, useState } from "react";
import { useEscapeToClose } from "../components/modal";
import { Slider } from "../components/controls";
import { platform } from "../model/keys";
import { languageName } from "../translate";
import { DEFAULT_URL, MAX_RATE, MIN_RATE, cut, type EngineKind } from "./logic";
import type { Narrator } from "./useNarrator";
import "./narrator.css";

const computer = () => (platform() === "mac" ? "this Mac" : "this computer");
const Computer = () => (platform() === "mac" ? "This Mac" : "This computer");
const systemPath = () =>
  platform() === "mac"
    ? "System Settings → Accessibility → Spoken Content → System voice → Manage Voices"
    : platform() === "windows"
      ? "Settings → Time & language → Speech → Add voices"
      : "";
// A published CPU image of the Kokoro speech server, on its port 8880.
export const DOCKER_HINT = "docker run -p 8880:8880 ghcr.io/remsky/kokoro-fastapi-cpu:latest";
// What the pop-over says when the built-in engine can never be installed here.
const NO_BUILT_IN = "This build has no built-in voices.";

export function buttonText(n: Pick<Narrator, "on" | "status">): { text: string; title: string } {
  if (n.on && n.status === "scanning") return { text: "…", title: "Reading the page… — click to stop (N)" };
  if (n.on) return { text: "Narrating", title: "Narrating — click to stop (N)" };
  return { text: "Narrate", title: "Read the speech bubbles aloud (N)" };
}

export function NarratorButtons({ n, menu, setMenu }: { n: Narrator; menu: boolean; setMenu: (v: boolean) => void }) {
  const b = buttonText(n);
  return (
    <>
      <button type="button" className="narrator-button" title={b.title} aria-pressed={n.on} onClick={n.toggle}>
        {b.text}
      </button>
      <button type="button" title="Narrator settings" aria-label="Narrator settings" aria-expanded={menu} onClick={() => setMenu(!menu)}>
        ▾
      </button>
    </>
  );
}

function TextField({
  label,
  value,
  placeholder,
  title,
  apply,
}: {
  label: string;
  value: string;
  placeholder: string;
  title?: string;
  apply: (v: string) => void;
}) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return (
    <input
      aria-label={label}
      value={text}
      placeholder={placeholder}
      title={title}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => apply(text)}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
      }}
    />
  );
}

export function NarratorMenu({
  n,
  order,
  setOrder,
  close,
}: {
  n: Narrator;
  order: "rtl" | "ltr" | null;
  setOrder: (o: "rtl" | "ltr") => void;
  close: () => void;
}) {
  useEscapeToClose(close);
  const language = languageName(n.lang);
  const kind = n.engine.kind;
  const k = n.kokoro;
  const showKokoro = !!k?.supported || kind === "kokoro";
  // known to be unusable here: chosen before, now shown without an offer
  const noKokoro = !!k && !k.supported;
  const sources: [EngineKind, string][] = [
    ["system", Computer()],
    ...(showKokoro ? ([["kokoro", "Kokoro · built in"]] as [EngineKind, string][]) : []),
    ["server", "Speech server"],
  ];
  const path = systemPath();
  const p = n.kokoroProgress;
  const mb = (b: number) => Math.round(b / 1e6);
  return (
    <div className="reader-popover narrator-menu" role="dialog" aria-label="Narrator" onWheel={(e) => e.stopPropagation()}>
      <h4>
        Narrator · {language}
        {n.translated ? " · translation" : ""}
      </h4>
      <div className="reader-row">
        <span>Voices from</span>
        {sources.map(([s, label]) => (
          <button key={s} type="button" aria-pressed={kind === s} disabled={s === "kokoro" && noKokoro} onClick={() => n.setEngine({ kind: s })}>
            {label}
          </button>
        ))}
      </div>
      {kind === "kokoro" && noKokoro && !k?.installed && <p className="narrator-note">{k?.reason || NO_BUILT_IN}</p>}
      {kind === "kokoro" && !noKokoro && !k?.installed && (
        <div className="narrator-note">
          <p>
            Natural-sounding voices that run on {computer()}, offline — English, Spanish, French, Italian, Portuguese and Hindi. A
            one-time download{k?.bytes ? ` (${mb(k.bytes)} MB)` : ""}; until then {computer()}'s voices read.
          </p>
          {p ? (
            <>
              <p>
                {p.phase === "download"
                  ? `Downloading… ${mb(p.done)}${p.total ? ` / ${mb(p.total)} MB` : ""}`
                  : p.phase === "verify"
                    ? "Checking the download…"
                    : "Installing…"}
              </p>
              <progress max={1} value={p.phase === "download" && p.total ? p.done / p.total : 1} />
            </>
          ) : (
            <button type="button" onClick={n.installKokoro}>
              Download Kokoro voices
            </button>
          )}
          {n.kokoroError && <p className="narrator-error">{n.kokoroError}</p>}
        </div>
      )}
      {n.remoteError && (
        <p className="narrator-error" role="status">
          {kind === "kokoro" ? "Kokoro" : "The speech server"} couldn't read the last bubble, so {computer()}'s voice read it. (
          {cut(n.remoteError)})
        </p>
      )}
      {kind === "kokoro" && k?.installed && n.voices.length === 0 && (
        <p className="narrator-note">
          Kokoro has no {language} voice — reading with {computer()}'s voices instead. (It speaks English, Spanish, French, Italian,
          Portuguese and Hindi.)
        </p>
      )}
      {kind === "server" && (
        <div className="reader-row narrator-server">
          <TextField
            label="Server address"
            value={n.engine.url}
            placeholder={DEFAULT_URL}
            apply={(v) => {
              const url = v.trim() || DEFAULT_URL;
              if (url !== n.engine.url) n.setEngine({ url });
            }}
          />
          <TextField
            label="Model"
            value={n.engine.model}
            placeholder="kokoro"
            title="The model the server should use — kokoro for Kokoro, tts-1 for OpenAI"
            apply={(v) => {
              const model = v.trim() || "kokoro";
              if (model !== n.engine.model) n.setEngine({ model });
            }}
          />
        </div>
      )}
      {kind === "server" && n.serverStatus === "offline" && (
        <div className="narrator-note">
          <p>Nothing answers there — reading with {computer()}'s voices meanwhile. To run Kokoro (needs Docker):</p>
          <code>{DOCKER_HINT}</code>{" "}
          <button type="button" onClick={n.recheckServer}>
            Check again
          </button>
        </div>
      )}
      {kind === "server" && n.serverStatus === "ok" && n.voices.length === 0 && (
        <p className="narrator-note">
          This server has no {language} voice — reading with {computer()}'s voices instead. (Kokoro speaks English, Spanish, French,
          Italian, Portuguese, Hindi, Japanese and Chinese.)
        </p>
      )}
      {kind === "system" && n.voices.length === 0 && (
        <p className="narrator-note">
          {path
            ? `No ${language} voice on ${computer()} yet — add one in ${path}. Until then the system picks one.`
            : `No ${language} voice on ${computer()} yet. Until then the system picks one.`}
        </p>
      )}
      {kind === "server" && n.serverStatus === "novoices" ? (
        <div className="reader-row">
          <span>Voice · the server lists none, type its name</span>
          <TextField label="Voice" value={n.voiceName} placeholder="alloy" apply={(v) => n.setVoiceName(v.trim())} />
        </div>
      ) : (
        n.voices.length > 0 && (
          <div className="reader-row">
            <span>Voice</span>
            <select className="field" aria-label="Voice" value={n.voiceName} onChange={(e) => n.setVoiceName(e.target.value)}>
              {n.voices.map((v) => (
                <option key={v.name} value={v.name}>
                  {v.label ? `${v.name} · ${v.label}` : v.name}
                </option>
              ))}
            </select>
          </div>
        )
      )}
      <div className="reader-row">
        <span>Speed</span>
        <Slider
          aria-label="Speed"
          min={MIN_RATE}
          max={MAX_RATE}
          step={0.1}
          value={n.rate}
          onChange={(e) => n.setRate(Math.round(Number(e.target.value) * 10) / 10)}
        />
        <span>{n.rate.toFixed(1)}×</span>
      </div>
      {order && (
        <div className="reader-row">
          <span>Bubble order · this series</span>
          <button
            type="button"
            aria-pressed={order === "rtl"}
            title="Right to left — Japanese manga, even if you turn pages left to right"
            onClick={() => setOrder("rtl")}
          >
            Manga R→L
          </button>
          <button type="button" aria-pressed={order === "ltr"} title="Left to right — Western comics, manhwa" onClick={() => setOrder("ltr")}>
            Comic L→R
          </button>
        </div>
      )}
      {kind === "kokoro" && k?.installed && (
        <button
          type="button"
          title={`Delete Kokoro's voices from ${computer()} — you can download them again any time`}
          onClick={n.removeKokoro}
        >
          Remove Kokoro voices
        </button>
      )}
      <p className="narrator-footer">
        Reads each bubble in page order, then turns the page.
        {kind === "server" && " Any server with OpenAI's speech API works — Kokoro-FastAPI, or others — at the address above."}
        {kind === "system" &&
          (path
            ? ` Better voices: ${path}${platform() === "mac" ? " (pick a Premium or Enhanced voice)" : ""}${noKokoro ? "" : " — or Kokoro (Voices from, above)"}.`
            : noKokoro
              ? ""
              : " Better voices: Kokoro (Voices from, above).")}
        {kind === "kokoro" && !noKokoro && ` Voices by Kokoro (Apache-2.0), running on ${computer()} — nothing leaves it.`}
      </p>
      <button
        type="button"
        onClick={() => {
          n.toggle();
          close();
        }}
      >
        {n.on ? "Stop narrator" : "Start narrating"}
      </button>
    </div>
  );
}
