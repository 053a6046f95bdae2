// The update prompt: offer, downloading, ready (downloaded and checked) and
// error. On Linux the program cannot install the package itself; the ready
// step says so and shows where the checked package is kept.
import { useEffect, useRef, useState } from "react";
import { platform } from "../model/keys";
import { changesHeading, noteItems, percentOf } from "./notes";
import { downloadUpdate, restartApp, revealPackage, type Progress, type UpdateInfo } from "./updater";
import "./updates.css";

export type PromptOutcome = "installed" | "failed" | "later";

export function outcomeMessage(outcome: PromptOutcome, version: string): string {
  if (outcome === "installed") return `Varnel ${version} is installed — it opens the next time you launch Varnel.`;
  if (outcome === "failed") return `Varnel ${version} didn't install. Try again from the banner or here.`;
  return `Varnel ${version} is ready — install it anytime from the banner or Settings.`;
}


function fmt(bytes: number): string {
  return bytes >= 1024 ** 2 ? `${(bytes / 1024 ** 2).toFixed(1)} MB` : `${Math.round(bytes / 1024)} KB`;
}

export function UpdatePrompt({
  update,
  current,
  onClose,
  download = downloadUpdate,
  restart = restartApp,
  reveal = revealPackage,
  autoStart = false,
}: {
  update: UpdateInfo | null;
  current: string;
  onClose(outcome: PromptOutcome): void;
  // Resolves with where the checked package is kept.
  download?: (onProgress: (p: Progress) => void) => Promise<string>;
  restart?: () => Promise<unknown>;
  reveal?: (path: string) => Promise<unknown>;
  // Starts the download as the prompt opens.
  autoStart?: boolean;
}) {
  const [state, setState] = useState<"offer" | "downloading" | "ready" | "error">("offer");
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pkg, setPkg] = useState<string | null>(null);
  const [restarting, setRestarting] = useState(false);
  const stateRef = useRef(state);
  stateRef.current = state;
  const restartingRef = useRef(restarting);
  restartingRef.current = restarting;
  const version = update?.version ?? "";
  const linux = platform() === "linux";

  const close = (o: PromptOutcome) => {
    if (stateRef.current === "downloading" || restartingRef.current) return;
    onClose(o);
  };
  const outcome = (): PromptOutcome => (stateRef.current === "ready" && !linux ? "installed" : stateRef.current === "error" ? "failed" : "later");
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close(outcome());
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const start = async () => {
    if (!update) {
      setError("No update is ready to install.");
      setState("error");
      return;
    }
    setState("downloading");
    setProgress(null);
    try {
      setPkg(await download(setProgress));
      setState("ready");
    } catch (err) {
      setError(err instanceof Error ? err.message : typeof err === "string" ? err : null);
      setState("error");
    }
  };

  const autoStarted = useRef(false);
  useEffect(() => {
    if (!autoStart || autoStarted.current) return;
    autoStarted.current = true;
    void start();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, as the prompt opens
  }, []);

  const restartNow = async () => {
    if (restartingRef.current) return;
    setRestarting(true);
    try {
      await restart();
    } catch (err) {
      setRestarting(false);
      setError(err instanceof Error ? err.message : typeof err === "string" ? err : null);
      setState("error");
    }
  };

  const items = noteItems(update?.body ?? "");
  const pct = progress ? percentOf(progress.downloaded, progress.total) : null;
  return (
    <div className="modal-backdrop update-backdrop">
      <div className="update-prompt" role="dialog" aria-modal="true" aria-label="Update">
        {state !== "downloading" && !restarting && (
          <button type="button" className="icon-btn update-x" aria-label="Close (Esc)" title="Close (Esc)" onClick={() => close(outcome())}>
            ✕
          </button>
        )}
        {state === "offer" && (
          <>
            <div className="update-eyebrow">Update available</div>
            <h2>Varnel {version} is here</h2>
            <p>Varnel is in beta and we ship fixes often. Updating takes about a minute.</p>
            <div className="update-versions">
              <span>v{current}</span> → <strong>v{version}</strong>
            </div>
            {items.length > 0 && (
              <>
                <div className="update-notes-head">{changesHeading(items.length)}</div>
                <ul className="update-notes">
                  {items.map((it, i) => (
                    <li key={i}>
                      {it.lead && <strong>{it.lead}: </strong>}
                      {it.text}
                    </li>
                  ))}
                </ul>
              </>
            )}
            <div className="update-actions">
              <button type="button" className="btn" onClick={() => close("later")}>
                Later
              </button>
              <button type="button" className="btn primary" onClick={() => void start()}>
                Update now
              </button>
            </div>
          </>
        )}
        {state === "downloading" && (
          <>
            <div className="update-eyebrow">Updating</div>
            <h2>Installing Varnel {version}</h2>
            <p>
              {platform() === "windows"
                ? "When the download finishes, Varnel closes, installs the update and opens again by itself. Your library and reading progress stay as they are."
                : "Keep Varnel open until it's done. Your library and reading progress stay as they are."}
            </p>
            <div className="update-ring" role="progressbar" aria-valuenow={pct ?? undefined} style={{ ["--p" as string]: `${pct ?? 0}` }}>
              <span>{pct === null ? "" : `${pct}%`}</span>
            </div>
            <p className="update-bytes">{progress && progress.total ? `${fmt(progress.downloaded)} of ${fmt(progress.total)}` : "Connecting…"}</p>
          </>
        )}
        {state === "ready" && (
          <>
            <div className="update-eyebrow">{linux ? "Downloaded" : "Ready to restart"}</div>
            <h2>{linux ? `Varnel ${version} is downloaded and checked` : `Varnel ${version} is installed`}</h2>
            <p>
              {linux
                ? `Its signature checks out. Varnel can't install packages by itself on Linux: install the package kept at ${pkg ?? "the cache folder"} with your system's package manager, then restart Varnel.`
                : "Restart to open the new version. If you restart later, it opens the next time you launch Varnel."}
            </p>
            <div className="update-actions">
              <button type="button" className="btn" disabled={restarting} onClick={() => close(linux ? "later" : "installed")}>
                {linux ? "Close" : "Restart later"}
              </button>
              {!linux && (
                <button type="button" className="btn primary" disabled={restarting} onClick={() => void restartNow()}>
                  {restarting ? "Restarting…" : "Restart now"}
                </button>
              )}
              {linux && pkg && (
                <button type="button" className="btn primary" onClick={() => void reveal(pkg).catch(() => {})}>
                  Show in folder
                </button>
              )}
            </div>
          </>
        )}
        {state === "error" && (
          <>
            <div className="update-eyebrow">Update failed</div>
            <h2>The update didn't finish</h2>
            <p>{error || "Something went wrong."}</p>
            <div className="update-actions">
              <button type="button" className="btn" onClick={() => close("failed")}>
                Close
              </button>
              <button type="button" className="btn primary" onClick={() => void start()}>
                Try again
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
