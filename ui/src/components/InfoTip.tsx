import { useCallback, useRef, useState, type ReactNode } from "react";
import { useOutsidePress } from "./outsidePress";

export interface InfoTipProps {
  label: string;
  title?: ReactNode;
  body?: ReactNode;
  width?: number;
  below?: boolean;
  size?: number;
}

// A round "i" button; hovering shows the popup, clicking pins it.
export function InfoTip({ label, title, body, width = 280, below = false, size = 16 }: InfoTipProps) {
  const [hover, setHover] = useState(false);
  const [pinned, setPinned] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);
  useOutsidePress(ref, pinned, useCallback(() => setPinned(false), []));
  return (
    <span className="infotip" ref={ref} onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <button
        type="button"
        className="infotip-button"
        aria-label={label}
        title={label}
        aria-expanded={hover || pinned}
        style={{ width: size, height: size, fontSize: size * 0.62 }}
        onClick={(e) => {
          e.stopPropagation();
          setPinned((p) => !p);
        }}
      >
        i
      </button>
      {(hover || pinned) && (
        <span
          className={`infotip-popup${below ? " below" : ""}`}
          role="tooltip"
          style={{ width }}
          onClick={(e) => e.stopPropagation()}
        >
          {title && <strong>{title}</strong>}
          {body && <span className="infotip-body">{body}</span>}
        </span>
      )}
    </span>
  );
}
