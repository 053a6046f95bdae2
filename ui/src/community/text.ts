// Cleaning of typed and pasted text before it is kept or sent.
const ZERO_WIDTH = new Set([0x200b, 0x200c, 0x200d, 0x2060, 0xfeff]);

export function sanitizeText(text: string, multiline = false, limit?: number): string {
  let out = "";
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 0;
    if (ZERO_WIDTH.has(c)) continue;
    if (c === 10) out += multiline ? "\n" : " ";
    else if (c === 13) out += multiline ? "" : " ";
    else if (c === 9) out += " ";
    else if (c < 32 || (c >= 127 && c <= 159)) continue;
    else out += ch;
  }
  return limit === undefined ? out : out.slice(0, limit);
}
