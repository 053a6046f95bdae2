// Shaped lettering: the translation set line by line into the free rows of a
// bubble, each line as wide as the bubble is at its height. Line breaks are
// chosen by least squares over the leftover widths, the size by bisection.
import type { TextMeasure } from "./measure";
import { lineText, textUnits, type Unit } from "./words";

export type Row = { y: number; left: number; right: number }; // screen pixels
export type Line = { text: string; centre: number; top: number; width: number };
export type Lines = { size: number; lineHeight: number; lines: Line[] };

export type LineRequest = {
  text: string;
  rows: Row[];
  face: string;
  weight: number;
  largest: number;
  smallest?: number;
  slant: number;
  lang: string;
  hyphenate: boolean;
  em: number; // line height in em
  ink: number; // ink ratio of the face
  hMargin: number;
  vMargin: number;
};

// The band [top, bottom]'s free span: the narrowest of the rows inside it,
// or of the two rows around a band that falls between them.
export function bandSpan(rows: Row[], top: number, bottom: number): { left: number; right: number } | null {
  let left = -Infinity;
  let right = Infinity;
  let any = false;
  const take = (r: Row) => {
    left = Math.max(left, r.left);
    right = Math.min(right, r.right);
    any = true;
  };
  for (const r of rows) if (r.y >= top - 1 && r.y <= bottom + 1) take(r);
  if (!any)
    for (let i = 0; i + 1 < rows.length; i++)
      if (rows[i].y < top - 1 && rows[i + 1].y > bottom + 1) {
        take(rows[i]);
        take(rows[i + 1]);
        break;
      }
  return any && right > left ? { left, right } : null;
}

// Cuts the units into exactly `n` lines of at most `avail[j]` each, at most
// `budget` of them ending at a hyphen point; the least total of squared
// leftovers (plus (a/2)² per hyphen) wins. Returns the last unit of each line.
export function breakLines(widths: number[], units: Unit[], space: number, hyphen: number, avail: number[], budget: number): number[] | null {
  const n = avail.length;
  const u = units.length;
  const H = budget + 1;
  // cost[j][e * H + h]: lines 0..j, line j ending at unit e, h hyphens used
  const cost = Array.from({ length: n }, () => new Float64Array(u * H).fill(Infinity));
  const back = Array.from({ length: n }, () => new Int32Array(u * H).fill(-1));
  const extend = (j: number, s: number, prev: number, h: number, from: number) => {
    const a = avail[j];
    let w = 0;
    for (let e = s; e < u; e++) {
      w += (e > s && units[e].start ? space : 0) + widths[e];
      if (w > a) return;
      if (!units[e].breakAfter || (j === n - 1 && e !== u - 1)) continue;
      const hy = units[e].hyphen && e !== u - 1;
      const h2 = h + (hy ? 1 : 0);
      const lw = w + (hy ? hyphen : 0);
      if (h2 > budget || lw > a) continue;
      const total = prev + (a - lw) ** 2 + (hy ? (a / 2) ** 2 : 0);
      const at = e * H + h2;
      if (total < cost[j][at]) {
        cost[j][at] = total;
        back[j][at] = from;
      }
    }
  };
  extend(0, 0, 0, 0, -1);
  for (let j = 1; j < n; j++)
    for (let pe = 0; pe < u - 1; pe++)
      for (let h = 0; h < H; h++) {
        const c = cost[j - 1][pe * H + h];
        if (c !== Infinity) extend(j, pe + 1, c, h, pe * H + h);
      }
  let at = -1;
  for (let h = 0; h < H; h++) if (cost[n - 1][(u - 1) * H + h] !== Infinity && (at < 0 || cost[n - 1][(u - 1) * H + h] < cost[n - 1][at])) at = (u - 1) * H + h;
  if (at < 0) return null;
  const ends: number[] = new Array(n);
  for (let j = n - 1; j >= 0; j--) {
    ends[j] = Math.floor(at / H);
    at = back[j][at];
  }
  return ends;
}

export function layoutLines(r: LineRequest, m: TextMeasure): Lines | null {
  const { units, words } = textUnits(r.text, r.lang, r.hyphenate);
  if (!units.length || !r.rows.length) return null;
  const rows = [...r.rows].sort((a, b) => a.y - b.y);
  const budget = r.hyphenate ? (words > 10 ? 2 : 1) : 0;
  const smallest = r.smallest ?? 5;
  let wsum = 0;
  let ysum = 0;
  for (const row of rows) {
    wsum += row.right - row.left;
    ysum += row.y * (row.right - row.left);
  }
  const centre = wsum > 0 ? ysum / wsum : (rows[0].y + rows[rows.length - 1].y) / 2;
  const w100 = units.map((u) => m.width(u.text, r.face, r.weight, 100));
  const space100 = m.width(" ", r.face, r.weight, 100);
  const hyphen100 = m.width("-", r.face, r.weight, 100);
  const whole100 = m.width(units.map((u, i) => (i > 0 && u.start ? " " : "") + u.text).join(""), r.face, r.weight, 100);

  const attempt = (size: number, shift: boolean): Lines | null => {
    const k = size / 100;
    const lh = size * r.em;
    const margin = Math.max(0.12 * size, r.hMargin * size * r.ink) + (r.slant * lh) / 2;
    const vm = r.vMargin * size * r.ink;
    const top = rows[0].y + vm;
    const bottom = rows[rows.length - 1].y - vm;
    const usable = bottom - top;
    let widest = -Infinity;
    for (const row of rows) if (row.y >= top && row.y <= bottom) widest = Math.max(widest, row.right - row.left - 2 * margin);
    if (!(widest > 0)) return null;
    const widths = w100.map((w) => w * k);
    const first = Math.max(1, Math.ceil((whole100 * k) / widest));
    const last = Math.min(units.length, first + 8);
    for (let n = first; n <= last && n * lh <= usable + 1; n++) {
      const start = centre - (n * lh) / 2;
      const offsets = [0];
      if (shift) {
        const q = lh / 4;
        const limit = Math.min(usable, 3 * lh);
        for (let i = 1; i * q <= limit; i++) offsets.push(-i * q, i * q);
      }
      for (const off of offsets) {
        const t = start + off;
        if (t < top - 0.5 || t + n * lh > bottom + 0.5) continue;
        const spans: { left: number; right: number }[] = [];
        for (let j = 0; j < n; j++) {
          const s = bandSpan(rows, t + j * lh, t + (j + 1) * lh);
          if (!s) break;
          spans.push(s);
        }
        if (spans.length < n) continue;
        const avail = spans.map((s) => s.right - s.left - 2 * margin);
        const ends = breakLines(widths, units, space100 * k, hyphen100 * k, avail, budget);
        if (!ends) continue;
        const lines: Line[] = [];
        let s = 0;
        ends.forEach((e, j) => {
          const text = lineText(units, s, e);
          let width = 0;
          for (let i = s; i <= e; i++) width += (i > s && units[i].start ? space100 * k : 0) + widths[i];
          if (units[e].hyphen) width += hyphen100 * k;
          lines.push({ text, centre: (spans[j].left + spans[j].right) / 2, top: t + j * lh, width });
          s = e + 1;
        });
        return { size, lineHeight: lh, lines };
      }
    }
    return null;
  };

  for (const shift of [false, true]) {
    let best = attempt(smallest, shift);
    if (!best) continue;
    let lo = smallest;
    let hi = Math.max(r.largest, smallest);
    while (hi - lo > 0.4) {
      const mid = (lo + hi) / 2;
      const got = attempt(mid, shift);
      if (got) {
        lo = mid;
        best = got;
      } else hi = mid;
    }
    return baseline(best, r, m);
  }
  return null;
}

// Moves the lines so that the ink, not the font box, sits in the middle of
// each line.
function baseline(res: Lines, r: LineRequest, m: TextMeasure): Lines {
  const size = res.size;
  const lh = res.lineHeight;
  const f = m.font(r.face, r.weight, size) ?? { ascent: 0.8 * size, descent: 0.2 * size };
  let sum = 0;
  for (const l of res.lines) {
    const ink = m.ink(l.text, r.face, r.weight, size);
    sum += lh / 2 - ((lh - (f.ascent + f.descent)) / 2 + f.ascent - (ink.ascent - ink.descent) / 2);
  }
  const off = sum / res.lines.length;
  return { ...res, lines: res.lines.map((l) => ({ ...l, top: l.top + off })) };
}

export type Face = { face: string; size: number; em: number; ink: number }; // size: the face's size for the target ink height

// Tries the candidate faces and margins in turn; `target` is the target ink
// height in pixels.
export function roomLayout(
  text: string,
  rows: Row[],
  chosen: Face,
  condensed: Face,
  o: { weight: number; slant: number; lang: string; imageHeight: number; target: number },
  m: TextMeasure,
): (Lines & { face: string }) | null {
  const candidates: [Face, number, number][] = [
    [chosen, 0.8, 0.6],
    [chosen, 0.45, 0.3],
    [condensed, 0.45, 0.3],
    [chosen, 0.15, 0],
    [condensed, 0.15, 0],
  ];
  let best: (Lines & { face: string }) | null = null;
  let bestScore = 0;
  for (const [f, hMargin, vMargin] of candidates) {
    const req: LineRequest = {
      text,
      rows,
      face: f.face,
      weight: o.weight,
      largest: Math.max(6, Math.min(0.035 * o.imageHeight, f.size)),
      slant: o.slant,
      lang: o.lang,
      hyphenate: false,
      em: f.em,
      ink: f.ink,
      hMargin,
      vMargin,
    };
    let res = layoutLines(req, m);
    if (!res || res.size < 0.9 * f.size) {
      const hy = layoutLines({ ...req, hyphenate: true }, m);
      if (hy && (!res || hy.size > 1.15 * res.size)) res = hy;
    }
    if (!res) continue;
    const score = (res.size / f.size) * o.target;
    if (!best || score > bestScore * 1.04) {
      best = { ...res, face: f.face };
      bestScore = score;
    }
    if (bestScore >= 0.9 * o.target) break;
  }
  return best;
}
