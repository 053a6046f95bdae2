// A row of filter chips with counts, one of them chosen.

export function ChipGroup(p: { label: string; chips: { value: string; label: string; count?: number }[]; value: string; onPick(v: string): void }) {
  return (
    <div className="lib-chip-group" role="group" aria-label={p.label}>
      {p.label !== "Reading" && <span className="lib-chip-label">{p.label}</span>}
      {p.chips.map((c) => (
        <button
          key={c.value}
          type="button"
          className={`lib-chip${p.value === c.value ? " current" : ""}`}
          aria-pressed={p.value === c.value}
          onClick={() => p.onPick(c.value)}
        >
          {c.label}
          {c.count !== undefined && <span className="lib-count"> {c.count}</span>}
        </button>
      ))}
    </div>
  );
}
