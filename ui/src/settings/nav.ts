// The settings screen's groups, cards and scroll tracking.
export interface CardInfo {
  anchor: string;
  label: string;
}
export interface GroupInfo {
  id: string;
  label: string;
  cards: CardInfo[];
}

const c = (anchor: string, label: string): CardInfo => ({ anchor, label });

export const GROUPS: GroupInfo[] = [
  { id: "account", label: "Account", cards: [c("account", "Account")] },
  {
    id: "appearance",
    label: "Appearance",
    cards: [c("appearance", "Theme"), c("font", "Font"), c("background", "Background"), c("sidebar", "Sidebar"), c("accessibility", "Accessibility")],
  },
  {
    id: "library",
    label: "Library & downloads",
    cards: [c("organize", "Organize"), c("downloads", "Downloads"), c("notifications", "Notifications"), c("library", "Library")],
  },
  {
    id: "reading",
    label: "Reading",
    cards: [c("reader", "Reader"), c("translate", "Translate"), c("controller", "Controller"), c("shortcuts", "Shortcuts")],
  },
  {
    id: "system",
    label: "Sharing & system",
    cards: [
      c("varnelshare", "Varnel Share"),
      c("sharing", "OPDS"),
      c("system", "System"),
      c("discord", "Discord"),
      c("updates", "App updates"),
      c("data", "Local data"),
    ],
  },
];

// Fresh features shown on each card.
export const CARD_FEATURES: Record<string, string[]> = {
  appearance: ["theme-builder", "cover-colours"],
  font: ["theme-font"],
  background: ["theme-background"],
};

// The groups with only the cards this build has; empty groups go.
export function availableGroups(has: (anchor: string) => boolean): GroupInfo[] {
  return GROUPS.map((g) => ({ ...g, cards: g.cards.filter((k) => has(k.anchor)) })).filter((g) => g.cards.length > 0);
}

export function groupOf(groups: GroupInfo[], anchor: string): GroupInfo | undefined {
  return groups.find((g) => g.cards.some((k) => k.anchor === anchor));
}

// The current card while scrolling: the last whose top is at or above the
// container's top + 60 px; the last card once scrolled to the end.
export function trackedCard(tops: { anchor: string; top: number }[], containerTop: number, atEnd: boolean): string | null {
  if (tops.length === 0) return null;
  if (atEnd) return tops[tops.length - 1].anchor;
  let cur = tops[0].anchor;
  for (const t of tops) if (t.top <= containerTop + 60) cur = t.anchor;
  return cur;
}

// Cache sizes: GB from 1024 MiB on (one decimal unless whole), else MB.
export function formatCacheMb(mb: number): string {
  if (mb >= 1024) {
    const g = mb / 1024;
    return `${Number.isInteger(g) ? g : g.toFixed(1)} GB`;
  }
  return `${Math.round(mb)} MB`;
}
