import { useState } from "react";
import { freshWhenShown } from "./fresh";

// "New" while the feature was unseen when the pill appeared, or while `show`.
export function NewPill({ feature, show }: { feature: string; show?: boolean }) {
  const [freshAtMount] = useState(() => freshWhenShown(feature));
  if (!(show ?? freshAtMount)) return null;
  return (
    <span className="new-pill">
      <span className="new-pill-dot" aria-hidden="true" />
      New
    </span>
  );
}
