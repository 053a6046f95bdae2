// The one confirm dialog. A second request replaces the first, whose promise
// then stays unresolved.
import { useCallback, useEffect, useRef, useState } from "react";
import { useModalFocus } from "./modal";

import type { AskConfirm, ConfirmRequest, ConfirmVolume, ExtraControls } from "../model/notices";
export type { AskConfirm, CheckedAnswer, ConfirmRequest, ConfirmVolume, ExtraControls, VolumesAnswer } from "../model/notices";

interface Open {
  seq: number;
  req: ConfirmRequest;
  resolve: (v: unknown) => void;
}

export function useConfirm() {
  const [open, setOpen] = useState<Open | null>(null);
  const seq = useRef(0);
  const askConfirm = useCallback(
    (req: ConfirmRequest) => new Promise<unknown>((resolve) => setOpen({ seq: ++seq.current, req, resolve })),
    [],
  ) as AskConfirm;
  const close = useCallback(() => setOpen(null), []);
  return { open, askConfirm, close };
}

export function eyebrowOf(req: ConfirmRequest): string {
  if (req.eyebrow) return req.eyebrow;
  if (req.danger) return "Confirm removal";
  if (req.input) return "Enter a name";
  return "Confirm";
}

function chapterRange(v: ConfirmVolume): string {
  const nums = (v.chapters ?? []).map((c) => c.num).filter((n): n is number => n !== null);
  if (!nums.length) return "";
  return `Ch. ${Math.min(...nums)}-${Math.max(...nums)}`;
}

export function ConfirmDialog({ open, onClose }: { open: Open; onClose: () => void }) {
  const { req } = open;
  const ref = useRef<HTMLDivElement>(null);
  const [text, setText] = useState(req.input?.defaultValue ?? "");
  const [checked, setChecked] = useState(req.checkbox?.defaultChecked ?? false);
  const [choosing, setChoosing] = useState(false);
  const [picked, setPicked] = useState<Set<number>>(new Set());
  const [blocked, setBlocked] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  useModalFocus(ref);
  // after the focus stack noted where focus came from
  useEffect(() => inputRef.current?.focus(), []);

  const settle = (v: unknown) => {
    open.resolve(v);
    onClose();
  };
  const cancel = () => {
    if (req.input) settle(null);
    else if (req.volumes) settle({ confirmed: false, checked, volumes: null });
    else if (req.checkbox) settle({ confirmed: false, checked });
    else settle(false);
  };
  const confirmDisabled = blocked || (req.input !== undefined && text.trim() === "");
  const confirm = () => {
    if (confirmDisabled) return;
    if (req.input) settle(text.trim());
    else if (req.volumes) {
      const list = [...picked].sort((a, b) => a - b);
      settle({ confirmed: true, checked, volumes: choosing && list.length ? list : null });
    } else if (req.checkbox) settle({ confirmed: true, checked });
    else settle(true);
  };

  const ctl: ExtraControls = {
    block: setBlocked,
    confirm: (value) => settle(value === undefined ? true : value),
    cancel,
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.defaultPrevented) return;
    if (e.key === "Escape") {
      e.preventDefault();
      cancel();
    } else if (e.key === "Enter") {
      const t = e.target as HTMLElement;
      if (t.tagName === "BUTTON" || (t as HTMLInputElement).type === "checkbox" || t.tagName === "TEXTAREA") return;
      e.preventDefault();
      confirm();
    }
  };

  const n = picked.size;
  const okLabel =
    req.volumes && choosing && n > 0 ? `Download ${n} ${n === 1 ? "volume" : "volumes"}` : (req.okLabel ?? "Confirm");
  const headingId = "confirm-title";

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && cancel()}>
      <div
        ref={ref}
        className={`modal confirm house-controls${req.danger ? " danger" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        onKeyDown={onKeyDown}
      >
        <div className="modal-eyebrow">{eyebrowOf(req)}</div>
        <h2 id={headingId}>{req.title}</h2>
        {req.body && <div className="modal-body">{req.body}</div>}
        {req.detail && <code className="modal-detail">{req.detail}</code>}
        {req.warning && <p className="modal-warning">⚠ {req.warning}</p>}
        {req.input && (
          <input
            className="modal-input"
            ref={inputRef}
            value={text}
            placeholder={req.input.placeholder}
            onChange={(e) => setText(e.target.value)}
          />
        )}
        {req.checkbox && (
          <label className="modal-check">
            <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} />
            {req.checkbox.label}
          </label>
        )}
        {req.volumes && (
          <div className="modal-volumes">
            {!choosing ? (
              <button type="button" className="btn" onClick={() => setChoosing(true)}>
                Choose volumes
              </button>
            ) : (
              <div role="group" aria-label="Select volumes">
                <div className="modal-volumes-head">
                  <span>Select volumes{n > 0 ? ` · ${n}` : ""}</span>
                  <button type="button" className="btn small" onClick={() => setPicked(new Set())}>
                    None
                  </button>
                </div>
                <div className="modal-volume-list">
                  {req.volumes.map((v) => (
                    <label key={v.n} className="modal-volume">
                      <input
                        type="checkbox"
                        checked={picked.has(v.n)}
                        onChange={(e) => {
                          const next = new Set(picked);
                          if (e.target.checked) next.add(v.n);
                          else next.delete(v.n);
                          setPicked(next);
                        }}
                      />
                      <span>{v.n}</span>
                      <span className="dim">{chapterRange(v)}</span>
                    </label>
                  ))}
                </div>
              </div>
            )}
          </div>
        )}
        {req.extra?.(ctl)}
        <div className="modal-buttons">
          <button type="button" className="btn" onClick={cancel}>
            {req.cancelLabel ?? "Cancel"}
          </button>
          <button
            type="button"
            className={`btn ${req.danger ? "danger" : "primary"}`}
            disabled={confirmDisabled}
            onClick={confirm}
          >
            {okLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
