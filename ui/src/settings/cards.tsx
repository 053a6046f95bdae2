// The System, Library, Reader, Shortcuts, App updates and Local data cards.
import { useEffect, useRef, useState } from "react";
import { keepAwake, useKeepAwakeActive } from "../jobs";
import { library, useLibraryState } from "../library";
import { hasBackend, hostKind, plugin } from "../platform";
import { sendCloseToTray, sendThumbCacheLimit, thumbCacheStats } from "./system";
import { useShell } from "../model/context";
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { openUpdatePrompt } from "../updates";
import { checkForUpdates } from "../updates";
import { Card, Choices, Row, Switch, type Choice } from "../components/controls";
import { kvDelete } from "../model/kv";
import {
  changelogUrl,
  libraryDefaults,
  localData,
  readerDefaults,
  removeKeys,
  sysMeter,
  system,
  thumbsLimitMb,
} from "../model/keys";
import { formatCacheMb } from "./nav";
import { useFlash } from "../components/flash";

function useSwitch(s: { get(): boolean; set(v: boolean): void }, after?: (v: boolean) => void): [boolean, (v: boolean) => void] {
  const [on, setOn] = useState(s.get);
  return [
    on,
    (v) => {
      s.set(v);
      setOn(v);
      after?.(v);
    },
  ];
}

export function SystemCard() {
  const [login, setLogin] = useState(false);
  const busy = useRef(false);
  useEffect(() => {
    if (hostKind !== "desktop") return;
    plugin<boolean>("autostart", "is_enabled")
      .then((v) => setLogin(v === true))
      .catch(() => setLogin(false));
  }, []);
  const flipLogin = async (v: boolean) => {
    if (busy.current || hostKind !== "desktop") return;
    busy.current = true;
    try {
      await plugin("autostart", v ? "enable" : "disable").catch(() => {});
      setLogin((await plugin<boolean>("autostart", "is_enabled").catch(() => false)) === true);
    } finally {
      busy.current = false;
    }
  };
  const [minimized, setMinimized] = useSwitch(system.startMinimized);
  const [tray, setTray] = useSwitch(system.closeToTray, (v) => {
    sendCloseToTray(v);
  });
  const [awake, setAwake] = useState(keepAwake.enabled);
  const awakeNow = useKeepAwakeActive();
  const [meter, setMeter] = useSwitch(sysMeter, () => sendWindowEvent(WindowEvents.sysMeterChanged));
  return (
    <Card anchor="system" title="System" hint="How Varnel starts, closes and sits on your desktop.">
      <Row label="Launch Varnel at login">
        <Switch label="Launch Varnel at login" on={login} onChange={(v) => void flipLogin(v)} />
      </Row>
      <Row label="Start minimized">
        <Switch label="Start minimized" on={minimized} onChange={setMinimized} />
      </Row>
      <Row
        label="Keep running in the tray when the window is closed"
        note="With this on, closing the window hides Varnel to the system tray (menu bar on macOS) and it keeps running — Suwayomi, downloads and notifications stay active. Click the tray icon to reopen, or use its Quit item to exit fully. Turn it off to quit when you close the window. Pair Launch at login + Start minimized for a quiet background start."
      >
        <Switch label="Keep running in the tray when the window is closed" on={tray} onChange={setTray} />
      </Row>
      <Row
        label="Don't let the computer sleep while work is running"
        note={
          "While Varnel is optimizing, organizing, looking for duplicates, downloading or translating, the computer stays awake until it's done, then sleeps as usual. The screen can still turn off. On a Mac running on battery, closing the lid still puts it to sleep." +
          (awake && awakeNow ? " Keeping it awake now." : "")
        }
      >
        <Switch
          label="Don't let the computer sleep while work is running"
          on={awake}
          onChange={(v) => {
            keepAwake.setEnabled(v);
            setAwake(v);
          }}
        />
      </Row>
      <Row label="Show CPU and memory use in the title bar">
        <Switch label="Show CPU and memory use in the title bar" on={meter} onChange={setMeter} />
      </Row>
    </Card>
  );
}

function useChoice<T extends string>(s: { get(): T; set(v: T): void }): [T, (v: T) => void] {
  const [v, setV] = useState(s.get);
  return [
    v,
    (x) => {
      s.set(x);
      setV(x);
    },
  ];
}

const CACHE_SIZES = [1024, 2048, 5120, 10240];

export function LibraryCard() {
  const [view, setView] = useChoice(libraryDefaults.view);
  const [sort, setSort] = useChoice(libraryDefaults.sort);
  const [stats, setStats] = useState<{ limit: number; used: number } | null>(null);
  const [limit, setLimit] = useState(thumbsLimitMb.get);
  const loadStats = () => {
    if (!hasBackend()) return;
    thumbCacheStats()
      .then((s) => setStats({ limit: Number(s?.limit_mb) || thumbsLimitMb.get(), used: Number(s?.used_mb) || 0 }))
      .catch(() => setStats({ limit: thumbsLimitMb.get(), used: 0 }));
  };
  useEffect(loadStats, []);
  const chooseLimit = async (mb: number) => {
    const v = thumbsLimitMb.set(mb);
    setLimit(v);
    await sendThumbCacheLimit(v);
    loadStats();
  };
  const lib = useLibraryState();
  const root = lib.roots[0] ?? null;
  return (
    <Card anchor="library" title="Library">
      <Row label="Default view">
        <Choices
          label="Default view"
          value={view === "list2" ? "list" : view}
          onChange={setView}
          options={[{ value: "grid", label: "Grid" }, { value: "list", label: "List" }]}
        />
      </Row>
      <Row label="Default sort">
        <Choices
          label="Default sort"
          value={sort}
          onChange={setSort}
          options={[{ value: "title", label: "Title" }, { value: "progress", label: "Progress" }, { value: "chapters", label: "Chapters" }]}
        />
      </Row>
      <Row label="Manga folder">
        <span className="settings-path" title={root ?? undefined}>
          <bdi>{root ?? "Not set"}</bdi>
        </span>
        <button type="button" className="btn" disabled={lib.scanning} onClick={() => void library.chooseFolder().catch(() => {})}>
          {lib.scanning ? "Scanning…" : "Change…"}
        </button>
      </Row>
      <Row
        label="Cover cache size"
        note={
          (stats ? `${formatCacheMb(stats.used)} of ${formatCacheMb(stats.limit)} used. ` : "") +
          "Cached covers past this size are trimmed (least-recently-seen first) and regenerate the next time you view them."
        }
      >
        <Choices
          label="Cover cache size"
          value={String(limit)}
          onChange={(v) => void chooseLimit(Number(v))}
          options={CACHE_SIZES.map((mb) => ({ value: String(mb), label: formatCacheMb(mb) }))}
        />
      </Row>
    </Card>
  );
}

type ReaderKey = keyof typeof readerDefaults;
const READER_ROWS: { key: ReaderKey; label: string; options: Choice<string>[] }[] = [
  {
    key: "mode",
    label: "Page layout",
    options: [{ value: "single", label: "Single" }, { value: "double", label: "Double" }, { value: "webtoon", label: "Webtoon", note: "long strip" }],
  },
  {
    key: "direction",
    label: "Reading direction",
    options: [{ value: "ltr", label: "Left to right" }, { value: "rtl", label: "Right to left", note: "manga" }],
  },
  { key: "fit", label: "Page fit", options: [{ value: "page", label: "Whole page" }, { value: "width", label: "Fit width", note: "scroll" }] },
  {
    key: "bg",
    label: "Background",
    options: [
      { value: "default", label: "Theme" },
      { value: "black", label: "Black" },
      { value: "gray", label: "Dark gray" },
      { value: "sepia", label: "Sepia" },
      { value: "light", label: "Light" },
    ],
  },
];

function ReaderRow({ row }: { row: (typeof READER_ROWS)[number] }) {
  const [v, setV] = useChoice(readerDefaults[row.key] as { get(): string; set(v: string): void });
  return (
    <Row label={row.label}>
      <Choices label={row.label} value={v} onChange={setV} options={row.options} />
    </Row>
  );
}

export function ReaderCard() {
  return (
    <Card anchor="reader" title="Reader" hint="Defaults applied when you open a series.">
      {READER_ROWS.map((r) => (
        <ReaderRow key={r.key} row={r} />
      ))}
    </Card>
  );
}

export const SHORTCUTS: [string, string][] = [
  ["Ctrl+F or /", "Search the current screen"],
  ["Ctrl+,", "Open Settings"],
  ["Ctrl+B", "Show or hide the sidebar"],
  ["1 – 5", "Library, Discover, Organize, Optimize, Settings"],
  ["Esc", "Leave a text field"],
];

export function ShortcutsCard({ mac }: { mac: boolean }) {
  return (
    <Card anchor="shortcuts" title="Shortcuts">
      <ul className="settings-shortcuts">
        {SHORTCUTS.map(([k, what]) => (
          <li key={k}>
            <kbd>{mac ? k.replace("Ctrl+", "⌘") : k}</kbd>
            <span>{what}</span>
          </li>
        ))}
      </ul>
    </Card>
  );
}

// Only http(s) addresses are opened.
function webAddress(raw: string | null): string | null {
  try {
    const u = new URL(raw ?? "");
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : null;
  } catch {
    return null;
  }
}

function openInBrowser(url: string) {
  if (hostKind === "desktop") plugin("opener", "open_url", { url }).catch(() => {});
  else window.open(url, "_blank", "noopener");
}

export function UpdatesCard() {
  const shell = useShell();
  const [msg, flash] = useFlash(3200);
  const [busy, setBusy] = useState(false);
  const changelog = webAddress(changelogUrl.get());
  return (
    <Card anchor="updates" title="App updates" hint="Updates are signed before Varnel installs them.">
      <Row label="Version">
        <span>v{shell.appVersion}</span>
      </Row>
      <Row label="Check for updates" note={msg ? <span className="settings-msg">{msg}</span> : undefined}>
        <button
          type="button"
          className="btn"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            try {
              flash(await checkForUpdates(openUpdatePrompt));
            } finally {
              setBusy(false);
            }
          }}
        >
          Check for updates
        </button>
      </Row>
      <Row label="Changelog" note="Every release and what changed in it is listed on the Varnel web site.">
        <button
          type="button"
          className="btn"
          disabled={!changelog}
          title={changelog ? undefined : "No release-notes page is set."}
          onClick={() => changelog && openInBrowser(changelog)}
        >
          View changelog ↗
        </button>
      </Row>
    </Card>
  );
}

export function DataCard() {
  const [msg, flash] = useFlash(3200);
  const [which, setWhich] = useState<string | null>(null);
  const act = (id: string, text: string) => {
    setWhich(id);
    flash(text);
  };
  const note = (id: string) => (which === id && msg ? <span className="settings-msg">{msg}</span> : undefined);
  return (
    <Card anchor="data" title="Local data" hint="Originals on disk are never touched. These only clear varnel's locally-cached state.">
      <Row label="Catalog & scan cache" note={note("cache")}>
        <button
          type="button"
          className="btn"
          onClick={() => {
            const n = removeKeys(localData.catalog);
            void kvDelete("library");
            act("cache", `Cleared ${n} cached items. Refresh the catalog or rescan to rebuild.`);
          }}
        >
          Clear cache
        </button>
      </Row>
      <Row label="Reading progress" note={note("progress")}>
        <button
          type="button"
          className="btn"
          onClick={() => {
            removeKeys(localData.progress);
            act("progress", "Reading progress reset. Restart to see series as unread.");
          }}
        >
          Reset progress
        </button>
      </Row>
      <Row label="Forget library folder" note={note("library")}>
        <button
          type="button"
          className="btn danger"
          onClick={() => {
            removeKeys(localData.library);
            void kvDelete("library");
            act("library", "Library folder forgotten. Restart, then add a folder again.");
          }}
        >
          Clear library
        </button>
      </Row>
    </Card>
  );
}
