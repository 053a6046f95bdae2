// The organize flow's gate: organize anyway, download the missing chapters,
// skip (bulk only) or cancel.
import { useRef } from "react";
import type { GateAnswer, GateRequest } from "../model/context";
import { useModalFocus } from "./modal";

export function GateDialog({
  req,
  bulk,
  onAnswer,
}: {
  req: GateRequest;
  bulk: boolean;
  onAnswer: (a: GateAnswer) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onAnswer("cancel")}>
      <div
        ref={ref}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="gate-title"
        onKeyDown={(e) => e.key === "Escape" && onAnswer("cancel")}
      >
        <div className="modal-eyebrow">Before organizing</div>
        <h2 id="gate-title">{req.title}</h2>
        {req.body && <div className="modal-body">{req.body}</div>}
        {req.series && req.series.length > 0 && (
          <ul className="modal-list">
            {req.series.map((s) => (
              <li key={s}>{s}</li>
            ))}
          </ul>
        )}
        <div className="modal-buttons">
          <button type="button" className="btn" onClick={() => onAnswer("cancel")}>
            Cancel
          </button>
          {bulk && (
            <button type="button" className="btn" onClick={() => onAnswer("skip")}>
              Skip incomplete
            </button>
          )}
          <button type="button" className="btn" onClick={() => onAnswer("download")}>
            {bulk ? "Download & organize" : "Download missing & organize"}
          </button>
          <button type="button" className="btn primary" onClick={() => onAnswer("anyway")}>
            Organize anyway
          </button>
        </div>
      </div>
    </div>
  );
}
