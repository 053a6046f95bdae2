// The `Narrator` the reader screen holds: the reading loop fed with what the
// reader shows, and the settings half (engine, voices per language, speed,
// the server probe, the built-in engine's status and install).
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { narrator as keys } from "../model/keys";
import type { KokoroStatus } from "../model/wire";
import { systemVoices, voicesOf } from "../learn";
import {
  NO_KOKORO,
  kokoroInstall,
  kokoroRemove,
  kokoroStatus,
  loopHost,
  narratorSupported,
  onKokoroInstall,
  serverVoices,
} from "./api";
import {
  DEFAULT_URL,
  engineVoices,
  failureText,
  kokoroVoices,
  langTag,
  readEngine,
  readRate,
  type Descriptor,
  type EngineSetting,
} from "./logic";
import { createLoop, type Active, type Status } from "./loop";

export type NarratorInput = {
  srcs: string[];
  direction: "rtl" | "ltr";
  nextPage: () => void;
  enabled: boolean;
  lang: string;
  translate: Record<string, unknown> | null;
};

export type ServerStatus = "" | "ok" | "novoices" | "offline";
export type VoiceEntry = { name: string; lang: string; label: string };
export type KokoroProgress = { phase: string; done: number; total: number };

export type Narrator = {
  supported: boolean;
  on: boolean;
  toggle(): void;
  stop(): void;
  active: Active;
  status: Status;
  lang: string;
  translated: boolean;
  voices: VoiceEntry[];
  voiceName: string;
  setVoiceName(name: string): void;
  engine: EngineSetting;
  setEngine(p: Partial<EngineSetting>): void;
  serverStatus: ServerStatus;
  serverReady: boolean;
  recheckServer(): void;
  kokoro: KokoroStatus | null;
  kokoroProgress: KokoroProgress | null;
  kokoroError: string;
  kokoroReady: boolean;
  remoteError: string;
  installKokoro(): void;
  removeKokoro(): void;
  rate: number;
  setRate(v: number): void;
};

const pick = (stored: string, names: string[]) => (names.includes(stored) ? stored : (names[0] ?? ""));

function useSystemVoices(supported: boolean): SpeechSynthesisVoice[] {
  const [all, setAll] = useState<SpeechSynthesisVoice[]>(() => (supported ? systemVoices() : []));
  useEffect(() => {
    if (!supported || typeof speechSynthesis === "undefined") return;
    const on = () => setAll(speechSynthesis.getVoices());
    speechSynthesis.addEventListener?.("voiceschanged", on);
    on();
    return () => speechSynthesis.removeEventListener?.("voiceschanged", on);
  }, [supported]);
  return all;
}

export function useNarrator(input: NarratorInput): Narrator {
  const supported = useMemo(narratorSupported, []);
  const lang = input.lang || "en";
  const [engine, setEngineState] = useState(() => readEngine(keys.engine.get()));
  const [rate, setRateState] = useState(() => readRate(keys.rate.get()));
  const [names, setNames] = useState(() => ({ lang, system: "", server: "", kokoro: "" }));
  const stored =
    names.lang === lang
      ? names
      : {
          lang,
          system: keys.systemVoice(lang).get() ?? "",
          server: keys.serverVoice(lang).get() ?? "",
          kokoro: keys.kokoroVoice(lang).get() ?? "",
        };
  if (stored !== names) setNames(stored);
  const all = useSystemVoices(supported);
  const sysList = useMemo(() => (supported ? voicesOf(all, lang, langTag(lang)) : []), [all, lang, supported]);
  const [serverList, setServerList] = useState<string[]>([]);
  const [serverStatus, setServerStatus] = useState<ServerStatus>("");
  const [kokoro, setKokoro] = useState<KokoroStatus | null>(null);
  const [kokoroProgress, setKokoroProgress] = useState<KokoroProgress | null>(null);
  const [kokoroError, setKokoroError] = useState("");
  const [remoteError, setRemoteError] = useState("");

  const kokoroList = useMemo(() => (kokoro?.installed ? kokoroVoices(kokoro.voices, lang) : []), [kokoro, lang]);
  const serverVoiceList = useMemo(() => engineVoices(serverList, lang), [serverList, lang]);
  const sysName = pick(stored.system, sysList.map((v) => v.name));
  const kokoroName = pick(stored.kokoro, kokoroList.map((v) => v.name));
  const serverName =
    serverStatus === "novoices" || serverVoiceList.some((v) => v.name === stored.server)
      ? stored.server
      : (serverVoiceList[0]?.name ?? "");
  const serverReady = engine.kind === "server" && (serverStatus === "ok" || serverStatus === "novoices") && serverName !== "";
  const kokoroReady = engine.kind === "kokoro" && !!kokoro?.installed && kokoroName !== "";
  const descriptor: Descriptor = serverReady
    ? { cmd: "tts_speak", args: { url: engine.url || DEFAULT_URL, model: engine.model || "kokoro", voice: serverName } }
    : kokoroReady
      ? { cmd: "kokoro_speak", args: { voice: kokoroName } }
      : null;

  // What the loop reads at every use.
  const live = useRef({ descriptor, rate, sysName, sysList, nextPage: input.nextPage });
  live.current = { descriptor, rate, sysName, sysList, nextPage: input.nextPage };
  const loop = useMemo(
    () =>
      createLoop(
        loopHost,
        {
          descriptor: () => live.current.descriptor,
          rate: () => live.current.rate,
          systemVoiceName: () => live.current.sysName,
          systemVoices: () => live.current.sysList,
          nextPage: () => live.current.nextPage(),
          setRemoteError,
        },
        () => supported,
      ),
    [supported],
  );
  const state = useSyncExternalStore(loop.subscribe, loop.get);
  const srcKey = input.srcs.join("\n");
  const translateKey = input.translate ? JSON.stringify(input.translate) : "";
  useEffect(() => {
    loop.update({
      srcs: srcKey ? srcKey.split("\n") : [],
      direction: input.direction,
      lang,
      translate: translateKey ? (JSON.parse(translateKey) as Record<string, unknown>) : null,
      enabled: input.enabled,
    });
  }, [loop, srcKey, input.direction, lang, translateKey, input.enabled]);
  useEffect(() => () => loop.close(), [loop]);

  // The server probe: on choosing the server, a new address, window focus.
  const probeSeq = useRef(0);
  const probeUrl = engine.url || DEFAULT_URL;
  const recheckServer = () => {
    if (!supported || engine.kind !== "server") return;
    const my = ++probeSeq.current;
    serverVoices(probeUrl).then(
      (list) => {
        if (my !== probeSeq.current) return;
        setServerList(list);
        setServerStatus("ok");
      },
      (e) => {
        if (my !== probeSeq.current) return;
        setServerList([]);
        setServerStatus(failureText(e).includes("ttsNoVoiceList") ? "novoices" : "offline");
      },
    );
  };
  const recheck = useRef(recheckServer);
  recheck.current = recheckServer;
  useEffect(() => {
    if (!supported || engine.kind !== "server") return;
    setServerStatus("");
    recheck.current();
    const onFocus = () => recheck.current();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [supported, engine.kind, probeUrl]);

  // The built-in engine's status, asked once while none is known.
  const isKokoro = engine.kind === "kokoro";
  useEffect(() => {
    if (!supported || kokoro) return;
    let gone = false;
    kokoroStatus().then(
      (s) => !gone && setKokoro(s),
      () => !gone && setKokoro(NO_KOKORO),
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- asked again only when the kind turns to or from Kokoro
  }, [supported, isKokoro]);

  const installing = useRef(false);
  const installKokoro = () => {
    if (installing.current) return;
    installing.current = true;
    setKokoroError("");
    setKokoroProgress({ phase: "download", done: 0, total: kokoro?.bytes ?? 0 });
    let unlisten: (() => void) | null = null;
    void (async () => {
      try {
        unlisten = await onKokoroInstall((p) => setKokoroProgress(p));
        setKokoro(await kokoroInstall());
      } catch (e) {
        setKokoroError(failureText(e));
      } finally {
        unlisten?.();
        setKokoroProgress(null);
        installing.current = false;
      }
    })();
  };
  const removeKokoro = () => {
    kokoroRemove().then(setKokoro, (e) => setKokoroError(failureText(e)));
  };

  const voices: VoiceEntry[] =
    engine.kind === "kokoro"
      ? kokoroList.map((v) => ({ ...v, lang }))
      : engine.kind === "server" && serverStatus !== "novoices"
        ? serverVoiceList.map((v) => ({ ...v, lang }))
        : sysList.map((v) => ({ name: v.name, lang: v.lang, label: "" }));
  const voiceName = engine.kind === "kokoro" ? kokoroName : engine.kind === "server" ? serverName : sysName;

  return {
    supported,
    on: state.on,
    toggle: loop.toggle,
    stop: loop.stop,
    active: state.on ? state.active : null,
    status: state.status,
    lang,
    translated: !!input.translate,
    voices,
    voiceName,
    setVoiceName(name: string) {
      const k = engine.kind;
      const next = { ...stored, [k]: name };
      setNames(next);
      (k === "system" ? keys.systemVoice(lang) : k === "server" ? keys.serverVoice(lang) : keys.kokoroVoice(lang)).set(name);
    },
    engine,
    setEngine(p: Partial<EngineSetting>) {
      const next = { ...engine, ...p };
      keys.engine.set(JSON.stringify(next));
      setEngineState(next);
    },
    serverStatus,
    serverReady,
    recheckServer,
    kokoro,
    kokoroProgress,
    kokoroError,
    kokoroReady,
    remoteError: engine.kind === "server" || engine.kind === "kokoro" ? remoteError : "",
    installKokoro,
    removeKokoro,
    rate,
    setRate(v: number) {
      keys.rate.set(String(v));
      setRateState(v);
    },
  };
}
