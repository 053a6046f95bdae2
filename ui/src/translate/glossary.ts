// Each series' glossary: names and terms translated a set way, kept in local
// storage by series key and sent with every translation of that series.
import { useSyncExternalStore } from "react";
import { translation } from "../model/keys";
import { createStore } from "../model/store";
import type { GlossaryTerm } from "./rules";

type Glossaries = Record<string, GlossaryTerm[]>;

function clean(raw: Record<string, unknown>): Glossaries {
  const out: Glossaries = {};
  for (const [key, list] of Object.entries(raw)) {
    if (!Array.isArray(list)) continue;
    const terms = list
      .filter((t): t is GlossaryTerm => !!t && typeof t === "object" && typeof t.from === "string")
      .map((t) => ({ from: t.from, to: typeof t.to === "string" ? t.to : "" }));
    if (terms.length) out[key] = terms;
  }
  return out;
}

// Both trimmed; an empty source term changes nothing; an entry with the same
// source term in any case is replaced by the new one at the end.
export function withTerm(list: GlossaryTerm[], from: string, to = ""): GlossaryTerm[] {
  const f = from.trim();
  if (!f) return list;
  const lower = f.toLowerCase();
  return [...list.filter((t) => t.from.toLowerCase() !== lower), { from: f, to: to.trim() }];
}

export function withoutTerm(list: GlossaryTerm[], from: string): GlossaryTerm[] {
  return list.filter((t) => t.from !== from);
}

const store = createStore<Glossaries>(clean(translation.glossary.get()));
const NONE: GlossaryTerm[] = [];

export function glossaryOf(key: string): GlossaryTerm[] {
  return (key && store.get()[key]) || NONE;
}

function put(key: string, list: GlossaryTerm[]) {
  if (!key) return;
  const next = { ...store.get() };
  if (list.length) next[key] = list;
  else delete next[key];
  translation.glossary.set(next);
  store.set(next);
}

export function addTerm(key: string, from: string, to = ""): void {
  const list = glossaryOf(key);
  const next = withTerm(list, from, to);
  if (next !== list) put(key, next);
}

export function removeTerm(key: string, from: string): void {
  put(key, withoutTerm(glossaryOf(key), from));
}

// Reads storage again (another window or a test changed it).
export function reloadGlossaries(): void {
  store.set(clean(translation.glossary.get()));
}

export function useGlossary(key: string): GlossaryTerm[] {
  return useSyncExternalStore(store.subscribe, () => glossaryOf(key), () => glossaryOf(key));
}
