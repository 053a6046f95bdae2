// Pure parts of the Social screen and the rankings.

export interface PopularEntry {
  key: string;
  readers: number;
  searches: number;
}

export const popularScore = (e: { readers: number; searches: number }) => e.readers * 3 + e.searches;

// The 7-day list unless it is short (under 6) and the 30-day list is longer.
export function pickPopular<T>(week: readonly T[], month: readonly T[]): "week" | "month" {
  return week.length < 6 && month.length > week.length ? "month" : "week";
}

// "<above − value + 1> more to pass #<rank − 1>", or nothing at the top or
// without the row above.
export function passText(rank: number, value: number, above: number | null | undefined): string {
  if (rank <= 1) return "";
  if (above === null || above === undefined) return "";
  return `${(above - value + 1).toLocaleString("en-US")} more to pass #${rank - 1}`;
}

const reported = new Set<string>();

// Reports a Discover search once per title per run.
export function reportPopularSearch(series: { id?: string | number | null; title?: string }, send: (body: { id: string | null; title: string }) => Promise<unknown>): boolean {
  const title = (series.title ?? "").trim();
  if (!title || reported.has(title)) return false;
  reported.add(title);
  void send({ id: series.id === null || series.id === undefined ? null : String(series.id), title }).catch(() => undefined);
  return true;
}
