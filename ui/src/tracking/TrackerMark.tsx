// The site marks: our own pictures (the site's initials on a tile), no
// outside logos. A square of `size` with rounded corners on the site's mark
// colour, the picture inset by the site's fraction.
import type { SiteId } from "./contract";

interface Mark {
  colour: string | null;
  inset: number;
  tile: string;
  ink: string;
  letters: string;
}

const MARKS: Record<SiteId, Mark> = {
  anilist: { colour: null, inset: 0, tile: "#1c2b3d", ink: "#3db4f2", letters: "AL" },
  mal: { colour: null, inset: 0, tile: "#2e51a2", ink: "#ffffff", letters: "MAL" },
  mangabaka: { colour: null, inset: 0, tile: "#e0803a", ink: "#ffffff", letters: "MB" },
  kitsu: { colour: "#2e2a33", inset: 0.14, tile: "#f75239", ink: "#2e2a33", letters: "K" },
  mangaupdates: { colour: null, inset: 0.02, tile: "#6c8f3f", ink: "#ffffff", letters: "MU" },
  shikimori: { colour: "#f2f3f5", inset: 0.16, tile: "#343434", ink: "#f2f3f5", letters: "S" },
};

export function markStyle(site: string, size: number, radius?: number) {
  const mark = MARKS[site as SiteId] as Mark | undefined;
  return {
    mark,
    box: { width: size, height: size, borderRadius: radius ?? Math.round(size * 0.26), background: mark ? (mark.colour ?? "transparent") : "var(--card, #2a2d33)" },
    inset: mark ? Math.round(size * mark.inset) : 0,
  };
}

export function TrackerMark({ site, size = 16, radius }: { site: string; size?: number; radius?: number }) {
  const { mark, box, inset } = markStyle(site, size, radius);
  return (
    <span className="tracker-mark" aria-hidden="true" data-site={site} style={box}>
      {mark && (
        <svg viewBox="0 0 24 24" width={size - 2 * inset} height={size - 2 * inset} style={{ margin: inset }}>
          <rect width="24" height="24" rx={mark.colour ? 5 : 6} fill={mark.tile} />
          <text x="12" y="12" dy="0.35em" textAnchor="middle" fontSize={mark.letters.length > 2 ? 8 : mark.letters.length > 1 ? 10 : 14} fontWeight="700" fontFamily="system-ui, sans-serif" fill={mark.ink}>
            {mark.letters}
          </text>
        </svg>
      )}
    </span>
  );
}
