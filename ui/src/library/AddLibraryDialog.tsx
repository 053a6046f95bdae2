// Adding a library: a folder of this computer (native dialog on the desktop,
// a typed path in the browser host) or network storage mounted through the
// system; then, for network roots, which series it brings in.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useModalFocus } from "../components/modal";
import { Spinner } from "../components/Spinner";
import { hostKind } from "../platform";
import { errorText } from "../platform/errors";
import { platform } from "../model/keys";
import { library } from "./controller";
import { parseAddress, unreachableText, validUser, type Protocol } from "./address";
import { checkLibraryFolder, checkPorts, lastComponent, listSubfolders, mountShare, pickFolder } from "./store";

function Modal({ label, busy, onClose, children }: { label: string; busy?: boolean; onClose(): void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div
        ref={ref}
        className="modal add-library"
        role="dialog"
        aria-modal="true"
        aria-label={label}
        onKeyDown={(e) => e.key === "Escape" && !busy && onClose()}
      >
        {children}
      </div>
    </div>
  );
}

const EXAMPLES: [string, string, Protocol][] = [
  ["NAS (Synology, QNAP, TrueNAS, Unraid…)", "nas.local/manga", "smb"],
  ["Shared folder on a Windows PC", "\\\\DESKTOP-PC\\Manga", "smb"],
  ["Nextcloud / ownCloud", "https://cloud.example.com/remote.php/dav/files/USER/", "webdav"],
  ["Hetzner Storage Box", "u123456.your-storagebox.de/manga", "auto"],
  ["Any other WebDAV server", "https://dav.example.com/manga", "webdav"],
];

function systemName(): string {
  const os = platform();
  return os === "mac" ? "macOS" : os === "windows" ? "Windows" : "";
}

interface Remote {
  url: string;
  user: string;
  protocol: string;
  label: string;
}

export function AddLibraryDialog({ onClose }: { onClose(): void }) {
  const [step, setStep] = useState<"choose" | "network" | "series">("choose");
  const [typed, setTyped] = useState("");
  const [typedError, setTypedError] = useState("");
  const [checking, setChecking] = useState(false);
  const [address, setAddress] = useState("");
  const [protocol, setProtocol] = useState<Protocol>("auto");
  const [user, setUser] = useState("");
  const [examples, setExamples] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  const [picked, setPicked] = useState<{ root: string; remote: Remote } | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const sys = systemName();

  const connect = async () => {
    if (busy) return;
    const parsed = parseAddress(protocol, address);
    if ("error" in parsed) return setError(parsed.error);
    const who = user.trim() || parsed.user;
    if (!validUser(who)) return setError("The user name can only have letters, numbers and . _ @ -");
    setError("");
    setNote("");
    setBusy(true);
    try {
      setStatus("Checking which connections your network allows…");
      const ports = [...new Set(parsed.options.map((o) => o.port))];
      const checks = await checkPorts(parsed.host, ports);
      if (!live.current) return;
      const open = new Set(checks.filter((c) => c.open).map((c) => c.port));
      const opt = parsed.options.find((o) => open.has(o.port));
      if (!opt) throw unreachableText(parsed.host, parsed.options);
      const viaDav = parsed.options.length > 1 && opt.protocol === "webdav";
      if (viaDav) setNote("SMB didn't get through on this network, so this connects over WebDAV.");
      setStatus(`Connecting to ${parsed.label} — sign in if ${sys || "your system"} asks…`);
      const mountPoint = await mountShare(opt.url, who || null);
      if (!live.current) return;
      setStatus("Choose the folder that holds your series…");
      const folder = hostKind === "desktop" ? await pickFolder(mountPoint, "Choose the folder that holds your series") : mountPoint;
      if (!live.current) return;
      setStatus("");
      if (!folder) {
        setNote(`${parsed.label} is connected. Choose its manga folder to finish.`);
        return;
      }
      setPicked({ root: folder, remote: { url: opt.url, user: who, protocol: opt.protocol, label: parsed.label } });
      setStep("series");
    } catch (err) {
      if (!live.current) return;
      setStatus("");
      if (errorText(err) !== "cancelled") setError(errorText(err));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  if (step === "series" && picked)
    return (
      <Modal label="Add library" onClose={onClose}>
        <div className="modal-eyebrow">Add library</div>
        <h2 className="modal-title">Which series?</h2>
        <SeriesChooser
          root={picked.root}
          initial={null}
          startOnPick
          saveLabel="Add library"
          onBack={() => setStep("network")}
          onSave={(include) => {
            onClose();
            void library.addLibraryFolder(picked.root, { remote: picked.remote, include });
          }}
        />
      </Modal>
    );

  if (step === "network")
    return (
      <Modal label="Connect network storage" busy={busy} onClose={onClose}>
        <div className="modal-eyebrow">Add library</div>
        <h2 className="modal-title">Connect network storage</h2>
        <form
          className="add-form"
          onSubmit={(e) => {
            e.preventDefault();
            void connect();
          }}
        >
          <label className="add-field">
            <span>Server address</span>
            <input
              autoFocus
              value={address}
              placeholder="nas.local/manga or https://dav.example.com/manga"
              onChange={(e) => {
                setAddress(e.target.value);
                setError("");
              }}
            />
          </label>
          <button type="button" className="link" onClick={() => setExamples((x) => !x)}>
            {examples ? "Hide examples" : "Where do I find the address?"}
          </button>
          {examples && (
            <ul className="add-examples">
              {EXAMPLES.map(([name, ex, p]) => (
                <li key={name}>
                  <button
                    type="button"
                    onClick={() => {
                      setAddress(ex);
                      setProtocol(p);
                      setError("");
                    }}
                  >
                    <strong>{name}</strong> <code>{ex}</code>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <fieldset className="add-protocol">
            <legend>Connect with</legend>
            {(
              [
                ["auto", "Automatic"],
                ["smb", "SMB"],
                ["webdav", "WebDAV"],
              ] as const
            ).map(([v, l]) => (
              <label key={v}>
                <input type="radio" name="protocol" checked={protocol === v} onChange={() => (setProtocol(v), setError(""))} /> {l}
              </label>
            ))}
          </fieldset>
          <label className="add-field">
            <span>
              User <span className="dim">(optional)</span>
            </span>
            <input value={user} onChange={(e) => (setUser(e.target.value), setError(""))} />
          </label>
          <p className="dim">
            Automatic tries SMB first, then WebDAV. {sys || "Your system"} asks for the password and can remember it — Varnel never sees it.
          </p>
          {sys === "macOS" && (protocol === "webdav" || /^https?:/i.test(address.trim()) || note.includes("WebDAV")) && (
            <p className="dim">
              Over WebDAV, macOS downloads a whole volume to read it, so a volume takes a moment to open. Varnel won't download anything in the background.
            </p>
          )}
          {status && (
            <div className="add-status" role="status">
              <Spinner /> {status}
            </div>
          )}
          {note && <p className="add-note">{note}</p>}
          {error && (
            <p className="add-error" role="alert">
              {error}
            </p>
          )}
          <div className="modal-buttons">
            {!busy && (
              <button type="button" className="btn" onClick={() => setStep("choose")}>
                ← Back
              </button>
            )}
            <button type="button" className="btn" onClick={onClose}>
              Cancel
            </button>
            <button type="submit" className="btn primary" disabled={busy || !address.trim()}>
              Connect
            </button>
          </div>
        </form>
      </Modal>
    );

  const desktop = hostKind === "desktop";
  return (
    <Modal label="Add library" onClose={onClose}>
      <div className="modal-eyebrow">Add library</div>
      <h2 className="modal-title">Where are your series?</h2>
      <div className="add-choices">
        <button
          type="button"
          className="add-choice"
          onClick={() => {
            if (!desktop) return document.getElementById("add-typed-path")?.focus();
            onClose();
            void library.chooseFolder();
          }}
        >
          <strong>Folder on this computer</strong>
          <span>A folder on this disk or a drive plugged into it.</span>
        </button>
        <button type="button" className="add-choice" onClick={() => setStep("network")}>
          <strong>Network storage</strong>
          <span>A NAS, a shared folder on another computer, or any SMB or WebDAV server.</span>
        </button>
      </div>
      {!desktop && (
        <form
          className="add-typed"
          onSubmit={async (e) => {
            e.preventDefault();
            const p = typed.trim();
            if (!p || checking) return;
            // A folder that is not there, a relative path or a file never becomes a root.
            setChecking(true);
            const problem = await checkLibraryFolder(p);
            if (!live.current) return;
            setChecking(false);
            if (problem) return setTypedError(problem);
            onClose();
            void library.addLibraryFolder(p);
          }}
        >
          <label className="add-field">
            <span>Folder path</span>
            <input
              id="add-typed-path"
              value={typed}
              placeholder="/home/you/Manga"
              aria-invalid={typedError ? true : undefined}
              aria-describedby={typedError ? "add-typed-error" : undefined}
              onChange={(e) => {
                setTyped(e.target.value);
                setTypedError("");
              }}
            />
          </label>
          <button type="submit" className="btn primary" disabled={!typed.trim() || checking}>
            Add folder
          </button>
        </form>
      )}
      {!desktop && typedError && (
        <p className="add-error" id="add-typed-error" role="alert">
          {typedError}
        </p>
      )}
      <div className="modal-buttons">
        <button type="button" className="btn" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

// Which direct subfolders of a root are series of the library.
export function SeriesChooser(props: {
  root: string;
  initial: string[] | null;
  startOnPick?: boolean;
  saveLabel?: string;
  onBack?: () => void;
  onCancel?: () => void;
  onSave(include: string[] | null): void;
}) {
  const { root, initial, saveLabel = "Save" } = props;
  const [names, setNames] = useState<string[] | null>(null);
  const [error, setError] = useState("");
  const [pick, setPick] = useState(Boolean(initial || props.startOnPick));
  const [chosen, setChosen] = useState<Set<string>>(new Set(initial ?? []));
  const [filter, setFilter] = useState("");
  useEffect(() => {
    let live = true;
    listSubfolders(root)
      .then((l) => live && setNames(l.map(lastComponent)))
      .catch((err) => live && setError(errorText(err)));
    return () => {
      live = false;
    };
  }, [root]);
  const shown = useMemo(() => (names ?? []).filter((n) => n.toLowerCase().includes(filter.trim().toLowerCase())), [names, filter]);
  const k = names ? names.filter((n) => chosen.has(n)).length : 0;
  const canSave = names !== null && !error && (!pick || k > 0);
  const tick = (on: boolean) => {
    const next = new Set(chosen);
    for (const n of shown) {
      if (on) next.add(n);
      else next.delete(n);
    }
    setChosen(next);
  };
  return (
    <div className="chooser">
      <div className="chooser-root" title={root}>
        {root}
      </div>
      {error && (
        <p className="add-error" role="alert">
          {error}
        </p>
      )}
      <div role="radiogroup" aria-label="Which series" className="chooser-mode">
        <label>
          <input type="radio" checked={!pick} onChange={() => setPick(false)} /> All series{" "}
          <span className="dim">{names ? `${names.length} folders` : "Counting…"}</span>
        </label>
        <label>
          <input type="radio" checked={pick} onChange={() => setPick(true)} /> Only some{" "}
          <span className="dim">{pick ? `${k} chosen` : "Pick from the list"}</span>
        </label>
      </div>
      {!pick && names && names.length > 200 && (
        <p className="dim">Reading {names.length} series over the network takes a few minutes the first time. You can stop the scan from the sidebar.</p>
      )}
      {pick && (
        <>
          <div className="chooser-tools">
            <input type="search" placeholder="Search series" aria-label="Search series" value={filter} onChange={(e) => setFilter(e.target.value)} />
            <button type="button" className="btn small" onClick={() => tick(true)}>
              Tick shown
            </button>
            <button type="button" className="btn small" onClick={() => tick(false)}>
              Untick shown
            </button>
          </div>
          <div className="chooser-list" role="group" aria-label="Series folders">
            {names === null && !error && <p className="dim">Listing the folders…</p>}
            {names && names.length === 0 && <p className="dim">This folder has no subfolders.</p>}
            {names && names.length > 0 && shown.length === 0 && <p className="dim">No folder matches.</p>}
            {shown.map((n) => (
              <label key={n}>
                <input
                  type="checkbox"
                  checked={chosen.has(n)}
                  onChange={() => {
                    const next = new Set(chosen);
                    if (next.has(n)) next.delete(n);
                    else next.add(n);
                    setChosen(next);
                  }}
                />{" "}
                {n}
              </label>
            ))}
          </div>
        </>
      )}
      <div className="modal-buttons">
        {props.onBack && (
          <button type="button" className="btn" onClick={props.onBack}>
            ← Back
          </button>
        )}
        {props.onCancel && (
          <button type="button" className="btn" onClick={props.onCancel}>
            Cancel
          </button>
        )}
        <button
          type="button"
          className="btn primary"
          disabled={!canSave}
          onClick={() => props.onSave(pick ? (names ?? []).filter((n) => chosen.has(n)) : null)}
        >
          {pick && k > 0 ? `${saveLabel} · ${k}` : saveLabel}
        </button>
      </div>
    </div>
  );
}

// The rail's "Library series" chooser for an existing root.
export function RootSeriesDialog({ root, onClose }: { root: string; onClose(): void }) {
  const [initial] = useState(() => library.includeOf(root));
  return (
    <Modal label={`Series from ${lastComponent(root)}`} onClose={onClose}>
      <div className="modal-eyebrow">Library series</div>
      <h2 className="modal-title">Series from {lastComponent(root)}</h2>
      <SeriesChooser
        root={root}
        initial={initial}
        onCancel={onClose}
        onSave={(include) => {
          onClose();
          void library.chooseSeries(root, include);
        }}
      />
    </Modal>
  );
}
