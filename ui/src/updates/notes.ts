// Release notes as list items: one per non-empty line, without a leading
// bullet; "{lead}: {text}" with a 2-60 character lead gives a bold lead.
export interface NoteItem {
  lead: string | null;
  text: string;
}

export function noteItems(notes: string): NoteItem[] {
  const out: NoteItem[] = [];
  for (const raw of notes.split(/\r?\n/)) {
    const line = raw.trim().replace(/^[•\-*]\s*/, "").trim();
    if (!line) continue;
    const m = /^([^:]{2,60}):\s+(.+)$/.exec(line);
    out.push(m ? { lead: m[1], text: m[2] } : { lead: null, text: line });
  }
  return out;
}

export function changesHeading(n: number): string {
  return `What's new · ${n} ${n === 1 ? "change" : "changes"}`;
}

export function percentOf(downloaded: number, total: number | null): number | null {
  if (!total) return null;
  return Math.max(2, Math.min(100, Math.round((downloaded / total) * 100)));
}
