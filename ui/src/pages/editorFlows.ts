// The page editor's steps that ask or wait: a new volume from the first
// chosen page (asks its name), and the borders of pages trimmed (asks the
// program where they are).
import type { AskConfirm, PushToast } from "../model/notices";
import { errorText } from "../platform";
import { pageTrimSuggest, type EditorTarget } from "./api";
import { plural, splitVolume, suggestVolumeName, type Crop, type EditorAction, type Slot, type Tile } from "./logic";

export async function askNewVolume(o: { tiles: Tile[]; slots: Slot[]; chosen: Set<number>; ask: AskConfirm; toast: PushToast; dispatch: (a: EditorAction) => void }) {
  const { tiles, slots } = o;
  const from = tiles.findIndex((t) => o.chosen.has(t.id) && !t.deleted);
  if (from < 0) return;
  const slot = slots[tiles[from].ch];
  const labels = slots.map((s) => s.label);
  const suggestion = suggestVolumeName(slot.file, labels);
  const answer = await o.ask({
    eyebrow: "New volume",
    title: "Split into a new volume",
    body: `This page and the ones after it in “${slot.label}” move into a new volume next to it. Volumes are read in name order (their number first), so keep the number and add a letter — like 01a — to place it right after.`,
    input: { defaultValue: suggestion, placeholder: "Volume name" },
    okLabel: "Split",
  });
  const name = typeof answer === "string" ? answer.trim() : "";
  if (!name) return;
  if (labels.includes(name)) {
    o.toast(`There's already a volume called “${name}”.`, "error");
    return;
  }
  const out = splitVolume(tiles, slots, from, name);
  o.dispatch({ type: "edited", tiles: out.tiles, slots: out.slots, chosen: [] });
}

export async function trimBorders(o: { target: EditorTarget; tiles: Tile[]; ids: Set<number>; toast: PushToast; dispatch: (a: EditorAction) => void }) {
  const items = o.tiles.filter((t) => o.ids.has(t.id) && !t.deleted);
  if (!items.length) return;
  try {
    const answer = await pageTrimSuggest(o.target.path, o.target.indices, items.map((t) => (t.half ? { id: t.src, half: t.half } : { id: t.src })));
    const crops = new Map<number, Crop>();
    items.forEach((t, k) => {
      const c = answer[k];
      if (Array.isArray(c) && c.length === 4 && c.some((v) => v > 0.001)) crops.set(t.id, c as Crop);
    });
    o.dispatch({ type: "tiles", edit: (ts) => ts.map((t) => (crops.has(t.id) ? { ...t, crop: crops.get(t.id)! } : t)) });
    if (crops.size) o.toast(`Trimmed the borders of ${plural(crops.size, "page")}.`, "success");
    else o.toast("No plain white or black borders found.", "info");
  } catch (e) {
    o.toast(errorText(e), "error");
  }
}
