// The user's reading statuses and collections of catalog series, kept on this
// computer and, while signed in, on the account service (the newer side wins
// whole at sign-in); and the follow set of series to hear new chapters of.

export const STATUSES = [
  { key: "reading", label: "Reading" },
  { key: "planning", label: "Plan to Read" },
  { key: "completed", label: "Completed" },
  { key: "onhold", label: "On Hold" },
  { key: "dropped", label: "Dropped" },
] as const;
export type StatusKey = (typeof STATUSES)[number]["key"];

export interface UserCollection {
  id: string;
  name: string;
  ids: string[];
  createdAt: number;
  updatedAt: number;
}

export interface CollectionsData {
  status: Record<string, string>;
  collections: UserCollection[];
  updatedAt: number;
}

export const COLLECTIONS_KEY = "varnel.collections";
export const FOLLOWS_KEY = "varnel.discover.follows";

export interface ModelDeps {
  get(key: string): string | null;
  set(key: string, value: string | null): void;
  now(): number;
  random(): number;
  signedIn(): boolean;
  request(path: string, opts?: { method?: string; body?: string }): Promise<unknown>;
}

export function emptyData(): CollectionsData {
  return { status: {}, collections: [], updatedAt: 0 };
}

// A stored or served record, with anything unreadable made empty.
export function readData(v: unknown): CollectionsData {
  const o = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const status = o.status && typeof o.status === "object" && !Array.isArray(o.status) ? { ...(o.status as Record<string, string>) } : {};
  const collections = Array.isArray(o.collections)
    ? (o.collections as UserCollection[]).filter((c) => c && typeof c === "object").map((c) => ({ ...c, ids: Array.isArray(c.ids) ? c.ids.map(String) : [] }))
    : [];
  const updatedAt = typeof o.updatedAt === "number" && Number.isFinite(o.updatedAt) ? o.updatedAt : 0;
  return { status, collections, updatedAt };
}

export function createdTime(c: Pick<UserCollection, "id" | "createdAt">): number {
  if (typeof c.createdAt === "number" && c.createdAt > 0) return c.createdAt;
  const digits = /^c([0-9a-z]{8})/.exec(c.id ?? "");
  if (!digits) return 0;
  const t = parseInt(digits[1], 36);
  return t > 1.5e12 && t < 4e12 ? t : 0;
}

export function updatedTime(c: UserCollection): number {
  return typeof c.updatedAt === "number" && c.updatedAt > 0 ? c.updatedAt : createdTime(c);
}

export function createCollectionsModel(deps: ModelDeps) {
  let data = (() => {
    try {
      const raw = deps.get(COLLECTIONS_KEY);
      return raw === null ? emptyData() : readData(JSON.parse(raw));
    } catch {
      return emptyData();
    }
  })();
  const listeners = new Set<() => void>();
  let generation = 0;

  const newId = () => {
    let rand = "";
    for (let i = 0; i < 5; i++) rand += Math.floor(deps.random() * 36).toString(36);
    return `c${deps.now().toString(36)}${rand}`;
  };

  function publish(next: CollectionsData): void {
    data = next;
    deps.set(COLLECTIONS_KEY, JSON.stringify(next));
    for (const fn of [...listeners]) fn();
  }

  function send(d: CollectionsData): void {
    deps.request("/api/collections", { method: "PUT", body: JSON.stringify({ status: d.status ?? {}, collections: d.collections ?? [] }) }).catch(() => {});
  }

  function commit(next: Omit<CollectionsData, "updatedAt">): void {
    const record = { ...next, updatedAt: deps.now() };
    publish(record);
    if (deps.signedIn()) send(record);
  }

  const touch = (id: string, fn: (c: UserCollection) => UserCollection) => data.collections.map((c) => (c.id === id ? fn(c) : c));

  return {
    collectionsData: () => data,
    subscribe(fn: () => void): () => void {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    setStatus(id: string, status?: string | null): void {
      const next = { ...data.status };
      if (status) next[String(id)] = status;
      else delete next[String(id)];
      commit({ ...data, status: next });
    },
    createCollection(name: string): string | undefined {
      const n = (name ?? "").trim();
      if (!n) return undefined;
      const now = deps.now();
      const c: UserCollection = { id: newId(), name: n, ids: [], createdAt: now, updatedAt: now };
      commit({ ...data, collections: [...data.collections, c] });
      return c.id;
    },
    renameCollection(id: string, name: string): void {
      const n = (name ?? "").trim();
      if (!n) return;
      commit({ ...data, collections: touch(id, (c) => ({ ...c, name: n, updatedAt: deps.now() })) });
    },
    deleteCollection(id: string): void {
      commit({ ...data, collections: data.collections.filter((c) => c.id !== id) });
    },
    toggleInCollection(id: string, seriesId: string | number): void {
      const sid = String(seriesId);
      commit({
        ...data,
        collections: touch(id, (c) => ({
          ...c,
          ids: c.ids.some((x) => String(x) === sid) ? c.ids.filter((x) => String(x) !== sid) : [...c.ids, sid],
          updatedAt: deps.now(),
        })),
      });
    },
    importBulk(status: Record<string, string>, lists: { name: string; ids: (string | number)[] }[]): void {
      const at = deps.now();
      const nextStatus = { ...data.status };
      for (const [id, s] of Object.entries(status ?? {})) if (s) nextStatus[id] = s;
      const collections = [...data.collections];
      for (const list of lists ?? []) {
        const name = (list.name ?? "").trim();
        const ids = [...new Set((list.ids ?? []).map(String))];
        if (!name || !ids.length) continue;
        const at_ = collections.findIndex((c) => c.name.trim().toLowerCase() === name.toLowerCase());
        if (at_ < 0) collections.push({ id: newId(), name, ids, createdAt: at, updatedAt: at });
        else {
          const c = collections[at_];
          collections[at_] = { ...c, ids: [...new Set([...c.ids.map(String), ...ids])], updatedAt: at };
        }
      }
      commit({ ...data, status: nextStatus, collections });
    },
    // The user became someone: the side with the newer stamp wins whole.
    async reconcile(): Promise<void> {
      const mine = ++generation;
      let answer: CollectionsData | null = null;
      try {
        const v = await deps.request("/api/collections");
        if (v && typeof v === "object" && !Array.isArray(v)) answer = readData(v);
      } catch {
        answer = null;
      }
      if (mine !== generation || !answer) return;
      if (answer.updatedAt > data.updatedAt) publish(answer);
      else if (data.updatedAt > answer.updatedAt) send(data);
    },
    // A later sign-in change makes an answer on its way stale.
    forgetPending(): void {
      generation++;
    },
  };
}

export type CollectionsModel = ReturnType<typeof createCollectionsModel>;

export function createFollowModel(deps: ModelDeps) {
  let ids: string[] = (() => {
    try {
      const v = JSON.parse(deps.get(FOLLOWS_KEY) ?? "[]") as unknown;
      return Array.isArray(v) ? [...new Set(v.map(String))] : [];
    } catch {
      return [];
    }
  })();
  const listeners = new Set<() => void>();
  let generation = 0;
  let view = new Set(ids);

  function store(next: string[], sendIt: boolean): void {
    ids = next;
    view = new Set(next);
    deps.set(FOLLOWS_KEY, JSON.stringify(next));
    for (const fn of [...listeners]) fn();
    if (sendIt && deps.signedIn()) deps.request("/api/follows", { method: "PUT", body: JSON.stringify({ ids: next }) }).catch(() => {});
  }

  return {
    followedIds: () => view,
    setFollowedIds(next: Iterable<string>): void {
      ids = [...new Set([...next].map(String))];
      view = new Set(ids);
      for (const fn of [...listeners]) fn();
    },
    subscribe(fn: () => void): () => void {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    // Flips one id; answers whether it is followed now.
    toggle(id: string | number): boolean {
      const sid = String(id);
      const on = !view.has(sid);
      store(on ? [...ids, sid] : ids.filter((x) => x !== sid), true);
      return on;
    },
    // Adds ids not yet followed, in one step.
    addAll(more: string[]): void {
      const fresh = more.map(String).filter((x) => !view.has(x));
      if (fresh.length) store([...ids, ...new Set(fresh)], true);
    },
    async reconcile(): Promise<void> {
      const mine = ++generation;
      let served: string[] | null = null;
      try {
        const v = (await deps.request("/api/follows")) as { ids?: unknown } | undefined;
        if (v && Array.isArray(v.ids)) served = v.ids.map(String);
      } catch {
        served = null;
      }
      if (mine !== generation || !served) return;
      const union = [...ids, ...served.filter((x) => !view.has(x))];
      const unique = [...new Set(union)];
      store(unique, false);
      if (unique.length > new Set(served).size && deps.signedIn())
        deps.request("/api/follows", { method: "PUT", body: JSON.stringify({ ids: unique }) }).catch(() => {});
    },
    signout(): void {
      generation++;
      ids = [];
      view = new Set();
      deps.set(FOLLOWS_KEY, null);
      for (const fn of [...listeners]) fn();
    },
  };
}

export type FollowModel = ReturnType<typeof createFollowModel>;

export function followToast(title: string | undefined, on: boolean, watchOn: boolean): { text: string; kind: "success" | "info" } {
  const name = title || "this series";
  if (!on) return { text: `Stopped following “${name}”.`, kind: "info" };
  return watchOn
    ? { text: `Now following “${name}”. Manga Trelo will alert you when new chapters drop.`, kind: "success" }
    : { text: `Now following “${name}”. Turn on Manga Trelo in Plugins to get new-chapter alerts.`, kind: "success" };
}

// "3d ago", "just now".
export function ageText(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s < 60) return "just now";
  const units: [number, string][] = [
    [31_536_000, "y"],
    [2_592_000, "mo"],
    [604_800, "w"],
    [86_400, "d"],
    [3_600, "h"],
    [60, "m"],
  ];
  for (const [size, unit] of units) if (s >= size) return `${Math.floor(s / size)}${unit} ago`;
  return "just now";
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
export const compareNames = (a: string, b: string) => collator.compare(a, b);

export const COLLECTION_SORTS = [
  { key: "updated", label: "Recently updated" },
  { key: "oldest", label: "Oldest first" },
  { key: "newest", label: "Newest first" },
  { key: "name", label: "Name A–Z" },
  { key: "nameDesc", label: "Name Z–A" },
  { key: "size", label: "Most series" },
  { key: "sizeAsc", label: "Fewest series" },
] as const;
export type CollectionSort = (typeof COLLECTION_SORTS)[number]["key"];

// Stable: equal keys keep the array order.
export function sortCollections(list: UserCollection[], sort: CollectionSort): UserCollection[] {
  const by = (fn: (a: UserCollection, b: UserCollection) => number, from = list) =>
    from
      .map((c, i) => ({ c, i }))
      .sort((a, b) => fn(a.c, b.c) || a.i - b.i)
      .map((x) => x.c);
  switch (sort) {
    case "oldest":
      return by((a, b) => createdTime(a) - createdTime(b));
    case "newest":
      return by((a, b) => createdTime(b) - createdTime(a), [...list].reverse());
    case "name":
      return by((a, b) => compareNames(a.name, b.name));
    case "nameDesc":
      return by((a, b) => compareNames(b.name, a.name));
    case "size":
      return by((a, b) => b.ids.length - a.ids.length);
    case "sizeAsc":
      return by((a, b) => a.ids.length - b.ids.length);
    default:
      return by((a, b) => updatedTime(b) - updatedTime(a));
  }
}

// The covers a card tries in turn: the catalog's, then the library's own
// copy of the series (matched by title key); a letter tile when none loads.
export function cardCovers(series: { title?: string | null; coverImage?: string | null }, own: ReadonlyMap<string, string>, key: (title: string) => string): string[] {
  const mine = own.get(key(series.title ?? ""));
  return [...new Set([series.coverImage, mine].filter((u): u is string => !!u))];
}

// Title key → the library's own cover of each series that has one.
export function ownCovers(
  library: readonly { title: string; path: string; coverImage?: string | null; coverFallback?: string | null }[],
  thumbs: ReadonlyMap<string, string>,
  key: (title: string) => string,
): Map<string, string> {
  const out = new Map<string, string>();
  for (const e of library) {
    const k = key(e.title ?? "");
    const url = e.coverImage || e.coverFallback || thumbs.get(e.path);
    if (k && url && !out.has(k)) out.set(k, url);
  }
  return out;
}
