// Emoji in the interface's own text drawn from the icon set where it has a
// picture for them: a machine without an emoji font shows empty boxes. The
// emoji stays in the text for screen readers, copying and the wire.
import { Bell, BellOff, Flame, Heart, Star, Users } from "lucide-react";
import type { ComponentType, SVGProps } from "react";

const ICONS: Record<string, ComponentType<SVGProps<SVGSVGElement>>> = {
  "🔥": Flame,
  "❤️": Heart,
  "⭐": Star,
  "👥": Users,
  "🔔": Bell,
  "🔕": BellOff,
};

const segments = (text: string): string[] =>
  typeof Intl.Segmenter === "function" ? [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment) : [...text];

export function Emoji({ text }: { text: string }) {
  if (!Object.keys(ICONS).some((k) => text.includes(k))) return <>{text}</>;
  return (
    <>
      {segments(text).map((seg, i) => {
        const Icon = ICONS[seg];
        return Icon ? (
          <span key={i} className="emoji-icon">
            <Icon className="glyph" aria-hidden="true" />
            <span className="sr-only">{seg}</span>
          </span>
        ) : (
          seg
        );
      })}
    </>
  );
}
