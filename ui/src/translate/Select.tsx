// A themed single-choice drop-down: a button showing the choice and a list
// that closes on Escape, on a choice or on a press outside it.
import { useCallback, useRef, useState } from "react";
import { useOutsidePress } from "../components/outsidePress";

export interface SelectOption {
  value: string;
  label: string;
}

export function Select({
  value,
  options,
  onChange,
  label,
  maxWidth,
  align = "left",
}: {
  value: string;
  options: SelectOption[];
  onChange(v: string): void;
  label: string;
  maxWidth?: number;
  align?: "left" | "right";
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsidePress(box, open, close);
  const current = options.find((o) => o.value === value);
  return (
    <div className="tr-select" ref={box} style={{ maxWidth }} onKeyDown={(e) => e.key === "Escape" && open && (e.stopPropagation(), setOpen(false))}>
      <button type="button" className="tr-select-btn" aria-haspopup="listbox" aria-expanded={open} aria-label={label} onClick={() => setOpen(!open)}>
        <span className="tr-select-value">{current?.label ?? value}</span>
        <span className="tr-select-caret" aria-hidden="true">▾</span>
      </button>
      {open && (
        <ul className={`tr-select-list ${align}`} role="listbox" aria-label={label}>
          {options.map((o) => (
            <li
              key={o.value}
              role="option"
              aria-selected={o.value === value}
              tabIndex={0}
              className={o.value === value ? "on" : ""}
              onClick={() => {
                onChange(o.value);
                setOpen(false);
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  onChange(o.value);
                  setOpen(false);
                }
              }}
            >
              {o.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
