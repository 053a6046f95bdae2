// The last edits that keep a backup: restore one or discard its backup.
import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { useModalFocus } from "../components/modal";
import type { AskConfirm, PushToast } from "../model/notices";
import { errorText } from "../platform";
import { discardPageEdit, type EditHistoryItem } from "./api";
import { ageText, sizeText } from "./logic";

type Props = {
  items: EditHistoryItem[];
  onClose(): void;
  askConfirm: AskConfirm;
  toast: PushToast;
  onRestore(id: string): Promise<unknown>;
  reload(): void;
};

export function historyTitle(item: EditHistoryItem): string {
  return item.title || item.seriesPath.split(/[\\/]/).filter(Boolean).pop() || "Page edit";
}

export function EditHistoryDrawer({ items, onClose, askConfirm, toast, onRestore, reload }: Props) {
  const [restoring, setRestoring] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const ref = useRef<HTMLElement>(null);
  useModalFocus(ref);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !asking) onClose();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [asking, onClose]);

  const confirm: AskConfirm = async (req) => {
    setAsking(true);
    try {
      return await askConfirm(req);
    } finally {
      setAsking(false);
    }
  };

  const restore = async (item: EditHistoryItem) => {
    const ok = await confirm({
      title: `Restore “${historyTitle(item)}”?`,
      body: "Its files go back to how they were before this edit. Any later edits to the same files are lost.",
      okLabel: "Restore",
    });
    if (!ok) return;
    setRestoring(item.id);
    try {
      await onRestore(item.id);
      toast("Pages restored.", "success");
    } catch (e) {
      toast(errorText(e), "error", 8000);
    } finally {
      setRestoring(null);
      reload();
    }
  };

  const discard = async (item: EditHistoryItem) => {
    const ok = await confirm({
      title: "Discard this backup?",
      body: `Frees ${sizeText(item.bytes)}. The edit stays as it is and can no longer be undone.`,
      okLabel: "Discard",
      danger: true,
    });
    if (!ok) return;
    try {
      await discardPageEdit(item.id);
    } catch (e) {
      toast(errorText(e), "error");
    }
    reload();
  };

  return (
    <div className="pe-drawer-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <aside className="pe-drawer" ref={ref} role="dialog" aria-label="Edit history">
        <header>
          <div>
            <h2>Edit history</h2>
            <p>The last 5 edits keep a backup you can restore.</p>
          </div>
          <button type="button" className="icon-btn" aria-label="Close" onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        {items.length === 0 ? (
          <p className="pe-empty">No edits with a backup.</p>
        ) : (
          <ul>
            {items.map((item) => (
              <li key={item.id}>
                <strong>{historyTitle(item)}</strong>
                <span className="pe-dim">
                  {`${ageText(item.created)} · ${item.kept} pages kept${item.deleted ? ` · ${item.deleted} deleted` : ""} · backup ${sizeText(item.bytes)}`}
                </span>
                {!item.available && <span className="pe-dim">The files were moved or deleted, so this can't be restored.</span>}
                <div className="pe-row-actions">
                  <button type="button" className="btn small primary" disabled={!item.available || restoring !== null} onClick={() => void restore(item)}>
                    {restoring === item.id ? "Restoring…" : "Restore"}
                  </button>
                  <button type="button" className="btn small" disabled={restoring !== null} onClick={() => void discard(item)}>
                    Discard backup
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </aside>
    </div>
  );
}
