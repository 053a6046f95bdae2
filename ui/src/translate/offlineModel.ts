// The built-in translator's pair state for a screen: status, sizes, an
// install with progress, and removal of every model. Every mounted hook asks
// again after a removal or a finished download anywhere.
import { useCallback, useEffect, useRef, useState } from "react";
import type { InstallProgress, OfflineStatus } from "../model/wire";
import { errorText } from "../platform/errors";
import { downloadErrorText } from "./logic";
import { backend, installOffline, offlineStatus, onInstallProgress, removeOffline } from "./api";

export interface OfflineModel {
  status: string; // empty while asking
  bytes: number;
  stored: number;
  progress: InstallProgress | null;
  error: string;
  download(): Promise<string>;
  missing(): void;
}

const refreshers = new Set<() => void>();

function refreshAll() {
  for (const f of [...refreshers]) f();
}

export async function removeOfflineModels(): Promise<void> {
  await removeOffline();
  refreshAll();
}

export function useOfflineModel(source: string, target: string, enabled: boolean): OfflineModel {
  const [status, setStatus] = useState("");
  const [bytes, setBytes] = useState(0);
  const [stored, setStored] = useState(0);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [error, setError] = useState("");
  const [asked, setAsked] = useState(0);
  const running = useRef(false);
  const bytesNow = useRef(0);
  bytesNow.current = bytes;

  useEffect(() => {
    const again = () => setAsked((n) => n + 1);
    refreshers.add(again);
    return () => {
      refreshers.delete(again);
    };
  }, []);

  useEffect(() => {
    if (!backend() || !enabled || !source || !target) return;
    let live = true;
    setStatus("");
    setError("");
    offlineStatus(source, target).then(
      (s: OfflineStatus) => {
        if (!live) return;
        setStatus(s.status);
        setBytes(s.bytes);
        setStored(s.stored);
      },
      () => {
        if (live) setStatus("download");
      },
    );
    return () => {
      live = false;
    };
  }, [source, target, enabled, asked]);

  const download = useCallback(async (): Promise<string> => {
    if (running.current) return "";
    running.current = true;
    setError("");
    setProgress({ phase: "download", done: 0, total: bytesNow.current });
    const unlisten = await onInstallProgress((p) => setProgress(p));
    try {
      const s = await installOffline(source, target);
      setStatus(s.status);
      setBytes(s.bytes);
      setStored(s.stored);
      refreshAll();
      return s.status;
    } catch (err) {
      setError(downloadErrorText(errorText(err)));
      return "";
    } finally {
      unlisten();
      setProgress(null);
      running.current = false;
    }
  }, [source, target]);

  const missing = useCallback(() => setStatus("download"), []);

  return { status, bytes, stored, progress, error, download, missing };
}
