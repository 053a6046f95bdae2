// Large values live in the IndexedDB database "varnel" (version 1, one store
// "kv"). `kvRead` / `kvWrite` reject with a short reason; `kvGet`, `kvSet` and
// `kvDelete` answer undefined / do nothing when IndexedDB fails.

const DB = "varnel";
const STORE = "kv";
let opening: Promise<IDBDatabase> | null = null;

// Opened once and shared; a failed open is forgotten so the next use tries again.
function db(): Promise<IDBDatabase> {
  if (opening) return opening;
  const p = new Promise<IDBDatabase>((resolve, reject) => {
    if (typeof indexedDB === "undefined") return reject(new Error("indexedDB unavailable"));
    let req: IDBOpenDBRequest;
    try {
      req = indexedDB.open(DB, 1);
    } catch {
      return reject(new Error("indexedDB unavailable"));
    }
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(new Error("indexedDB open failed"));
    req.onblocked = () => reject(new Error("indexedDB open blocked"));
  });
  opening = p;
  p.catch(() => {
    if (opening === p) opening = null;
  });
  return p;
}

function run<T>(mode: IDBTransactionMode, op: (s: IDBObjectStore) => IDBRequest, failed: string): Promise<T> {
  return db().then(
    (d) =>
      new Promise<T>((resolve, reject) => {
        let result: T;
        try {
          const tx = d.transaction(STORE, mode);
          const req = op(tx.objectStore(STORE));
          req.onsuccess = () => (result = req.result as T);
          req.onerror = () => reject(new Error(failed));
          tx.oncomplete = () => resolve(result);
          tx.onabort = () => reject(new Error("indexedDB tx aborted"));
        } catch {
          reject(new Error(failed));
        }
      }),
  );
}

// A missing key reads as null.
export async function kvRead<T = unknown>(key: string): Promise<T | null> {
  const v = await run<T | undefined>("readonly", (s) => s.get(key), "indexedDB get failed");
  return v === undefined ? null : v;
}

export async function kvWrite(key: string, value: unknown): Promise<void> {
  await run("readwrite", (s) => s.put(value, key), "indexedDB put failed");
}

export function kvGet<T = unknown>(key: string): Promise<T | undefined> {
  return kvRead<T>(key).then(
    (v) => v ?? undefined,
    () => undefined,
  );
}

export async function kvSet(key: string, value: unknown): Promise<void> {
  await kvWrite(key, value).catch(() => {});
}

export async function kvDelete(key: string): Promise<void> {
  await run("readwrite", (s) => s.delete(key), "indexedDB delete failed").catch(() => {});
}
