// What the user deleted of each series, so automatic downloads never bring it
// back: chapter and volume numbers per normalized title.
import { readRaw, writeRaw } from "./settings";
import { normalizeTitle } from "./views";

const DELETED_KEY = "varnel.downloads.deleted";

export interface DeletedParts {
  chapters: number[];
  volumes: number[];
}

type Memory = Record<string, DeletedParts>;

function readMemory(): Memory {
  try {
    const v = JSON.parse(readRaw(DELETED_KEY) ?? "{}") as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Memory) : {};
  } catch {
    return {};
  }
}

const numbers = (ns: unknown): number[] => (Array.isArray(ns) ? ns.map(Number).filter(Number.isFinite) : []);
const merged = (a: readonly number[], b: readonly number[]) => [...new Set([...a, ...b])].sort((x, y) => x - y);

export function deletedOf(title: string): DeletedParts {
  const e = readMemory()[normalizeTitle(title)];
  return { chapters: numbers(e?.chapters), volumes: numbers(e?.volumes) };
}

export function rememberDeleted(title: string, parts: Partial<DeletedParts>): void {
  const key = normalizeTitle(title);
  const chapters = numbers(parts.chapters);
  const volumes = numbers(parts.volumes);
  if (!key || (!chapters.length && !volumes.length)) return;
  const memory = readMemory();
  const was = deletedOf(title);
  memory[key] = { chapters: merged(was.chapters, chapters), volumes: merged(was.volumes, volumes) };
  writeRaw(DELETED_KEY, JSON.stringify(memory));
}
