// Word splitting for lettering: single characters for Chinese and Japanese,
// syllable hyphenation for the Iberian and Italian languages, whole words
// elsewhere. Pure.

// One piece of a word that a line may hold: `start` begins its word, `breakAfter`
// lets a line end after it, `hyphen` means ending there needs a "-".
export type Unit = { text: string; start: boolean; breakAfter: boolean; hyphen: boolean };

const VOWELS = "aeiouáéíóúüàèìòùâêôãõ";
const STRONG = "aeoáéíóúàèìòùâêôãõ";
const PAIRS = new Set(["bl", "br", "cl", "cr", "dr", "fl", "fr", "gl", "gr", "kl", "kr", "pl", "pr", "tr", "ch", "ll", "rr", "qu", "gu"]);
const HYPHENATED = new Set(["es", "pt", "it", "ca", "gl"]);
const LETTER = /\p{L}/u;

export function perCharacter(lang: string): boolean {
  const l = lang.toLowerCase();
  return l.startsWith("zh") || l.startsWith("ja");
}

export function hyphenates(lang: string): boolean {
  return HYPHENATED.has(lang.toLowerCase().split(/[-_]/)[0]);
}

// Break positions (letter offsets) between the syllables of a lower-cased word.
export function syllableBreaks(word: string): number[] {
  const chars = Array.from(word.toLowerCase());
  const isVowel = (c: string) => VOWELS.includes(c);
  const groups: [number, number][] = []; // [start, end) of each vowel group
  for (let i = 0; i < chars.length; i++) {
    if (!isVowel(chars[i])) continue;
    const last = groups[groups.length - 1];
    if (last && last[1] === i && !(STRONG.includes(chars[i - 1]) && STRONG.includes(chars[i]))) last[1] = i + 1;
    else groups.push([i, i + 1]);
  }
  const out: number[] = [];
  for (let g = 0; g + 1 < groups.length; g++) {
    const from = groups[g][1];
    const to = groups[g + 1][0];
    const c = chars.slice(from, to).join("");
    const n = to - from;
    if (n <= 1) out.push(from);
    else if (n === 2) out.push(PAIRS.has(c) ? from : from + 1);
    else if (n === 3) out.push(PAIRS.has(c.slice(1)) ? from + 1 : from + 2);
    else out.push(from + 2);
  }
  return out;
}

// A word cut at its syllable breaks that leave at least 3 letters on each
// side; words of fewer than 8 letters stay whole. Leading and trailing
// punctuation stay with the first and last piece.
export function hyphenPieces(word: string): string[] {
  const chars = Array.from(word);
  let a = 0;
  let b = chars.length;
  while (a < b && !LETTER.test(chars[a])) a++;
  while (b > a && !LETTER.test(chars[b - 1])) b--;
  const core = chars.slice(a, b);
  if (core.filter((c) => LETTER.test(c)).length < 8) return [word];
  const cuts = syllableBreaks(core.join("")).filter((p) => p >= 3 && core.length - p >= 3);
  if (!cuts.length) return [word];
  const pieces: string[] = [];
  let from = 0;
  for (const p of [...cuts, core.length]) {
    pieces.push(core.slice(from, p).join(""));
    from = p;
  }
  pieces[0] = chars.slice(0, a).join("") + pieces[0];
  pieces[pieces.length - 1] += chars.slice(b).join("");
  return pieces;
}

// The units of one text: words split at white space, then per character or
// at hyphen points as the language and `hyphenate` allow.
export function textUnits(text: string, lang: string, hyphenate: boolean): { units: Unit[]; words: number } {
  const words = text.split(/\s+/).filter(Boolean);
  const units: Unit[] = [];
  const chars = perCharacter(lang);
  const hyph = hyphenate && hyphenates(lang);
  for (const w of words) {
    if (chars) {
      Array.from(w).forEach((c, i) => units.push({ text: c, start: i === 0, breakAfter: true, hyphen: false }));
      continue;
    }
    const pieces = hyph ? hyphenPieces(w) : [w];
    pieces.forEach((p, i) => {
      const last = i === pieces.length - 1;
      units.push({ text: p, start: i === 0, breakAfter: true, hyphen: !last });
    });
  }
  return { units, words: words.length };
}

// The text of a line of units: a space before every unit that starts a
// word (but the first), and "-" when it ends at a hyphen point.
export function lineText(units: Unit[], from: number, to: number): string {
  let s = "";
  for (let i = from; i <= to; i++) s += (i > from && units[i].start ? " " : "") + units[i].text;
  return units[to].hyphen ? s + "-" : s;
}
