// Small building blocks of the settings cards.
import type React from "react";
import type { ReactNode } from "react";

export function Card({ anchor, title, hint, children }: { anchor: string; title: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <section id={`settings-${anchor}`} className="settings-card" data-card={anchor}>
      <h2>{title}</h2>
      {hint && <p className="settings-hint">{hint}</p>}
      {children}
    </section>
  );
}

export function Row({ label, children, note }: { label: ReactNode; children: ReactNode; note?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-main">
        <span className="settings-label">{label}</span>
        <div className="settings-control">{children}</div>
      </div>
      {note && <p className="settings-note">{note}</p>}
    </div>
  );
}

export function Switch({ on, onChange, label, disabled }: { on: boolean; onChange(v: boolean): void; label: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={`switch${on ? " on" : ""}`}
      disabled={disabled}
      onClick={() => onChange(!on)}
    >
      <span className="switch-knob" />
    </button>
  );
}

export interface Choice<T extends string> {
  value: T;
  label: string;
  note?: string;
  swatch?: ReactNode;
  extra?: ReactNode;
}

export function Choices<T extends string>({ value, options, onChange, label }: { value: T; options: Choice<T>[]; onChange(v: T): void; label: string }) {
  return (
    <div className="choices" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={value === o.value}
          className={`choice${value === o.value ? " on" : ""}`}
          onClick={() => onChange(o.value)}
        >
          {o.swatch}
          <span>{o.label}</span>
          {o.note && <span className="choice-note">{o.note}</span>}
          {o.extra}
        </button>
      ))}
    </div>
  );
}

type SliderProps = Omit<React.InputHTMLAttributes<HTMLInputElement>, "type" | "value" | "min" | "max"> & { value: number; min: number; max: number };

// A range input drawn as the house draws it, its track filled up to the value.
export function Slider({ value, min, max, className, style, ...rest }: SliderProps) {
  const fill = max > min ? Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100)) : 0;
  return (
    <input
      type="range"
      className={className ? `range ${className}` : "range"}
      value={value}
      min={min}
      max={max}
      style={{ ...style, "--fill": `${fill}%` } as React.CSSProperties}
      {...rest}
    />
  );
}
