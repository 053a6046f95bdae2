import { beforeEach, describe, expect, it, vi } from "vitest";
import { DAY, dueIn, dueList, intervalLabel, loadVocab, savedInBubble, schedule, segment, upsert, vocabStore, type NewEntry, type VocabEntry } from "./vocab";

const kv = vi.hoisted(() => ({ data: new Map<string, unknown>(), fail: "" }));
vi.mock("../model/kv", () => ({
  kvRead: async (k: string) => {
    if (kv.fail) throw new Error(kv.fail);
    return kv.data.has(k) ? structuredClone(kv.data.get(k)) : null;
  },
  kvWrite: async (k: string, v: unknown) => {
    if (kv.fail) throw new Error(kv.fail);
    kv.data.set(k, structuredClone(v));
  },
}));

const word = (text: string, source = "en", extra: Partial<NewEntry> = {}): NewEntry => ({
  text,
  translation: "t",
  lemma: "",
  reading: "",
  definition: "",
  notes: "",
  pos: "",
  examples: [],
  sentence: "",
  sentenceTranslation: "",
  source,
  target: "es",
  series: "/s",
  seriesTitle: "S",
  chapter: "Ch 1",
  chapterIndex: 0,
  page: 1,
  ...extra,
});

describe("grading", () => {
  it.each([
    ["Good on a new card", undefined, 2, { interval: 1, ease: 2.5, reps: 1 }],
    ["Good a second time", { interval: 1, ease: 2.5, reps: 1, lapses: 0 }, 2, { interval: 3, reps: 2 }],
    ["Good a third time", { interval: 3, ease: 2.5, reps: 2, lapses: 0 }, 2, { interval: 7.5, reps: 3 }],
    ["Hard on a new card", undefined, 1, { interval: 0.25, ease: 2.35 }],
    ["Hard later", { interval: 10, ease: 2.5, reps: 3, lapses: 0 }, 1, { interval: 12, ease: 2.35 }],
    ["Easy on a new card", undefined, 3, { interval: 4, ease: 2.65 }],
    ["Easy later", { interval: 10, ease: 2.5, reps: 1, lapses: 0 }, 3, { interval: 32.5, ease: 2.65 }],
    ["Again floors the ease", { interval: 10, ease: 1.4, reps: 4, lapses: 1 }, 0, { interval: 0, ease: 1.3, reps: 0, lapses: 2 }],
  ])("%s", (_name, srs, grade, expected) => {
    const s = schedule(srs, grade, 1000);
    expect(s).toMatchObject(expected);
    expect(s.due).toBe(grade === 0 ? 1000 + 600_000 : 1000 + s.interval * DAY);
  });

  it.each([
    [undefined, 0, "10 min"],
    [undefined, 1, "6 h"],
    [undefined, 2, "1 day"],
    [{ interval: 1, ease: 2.5, reps: 1, lapses: 0 }, 2, "3 days"],
    [{ interval: 10, ease: 2.5, reps: 1, lapses: 0 }, 3, "1 mo"],
    [{ interval: 200, ease: 2.5, reps: 5, lapses: 0 }, 2, "1.4 yr"],
  ])("label of %j graded %i is %s", (srs, grade, label) => expect(intervalLabel(srs, grade)).toBe(label));

  it.each([
    [0, "due"],
    [-5, "due"],
    [20_000, "in 1 min"],
    [25 * 60_000, "in 25 min"],
    [5 * 3_600_000, "in 5 h"],
    [3.4 * DAY, "in 3 d"],
  ])("due after %i ms reads %s", (d, text) => expect(dueIn(1000 + d, 1000)).toBe(text));

  it("lists due cards earliest first", () => {
    const l = [1, 2, 3].map((n) => ({ id: String(n), srs: { due: [50, 10, 500][n - 1] } }) as VocabEntry);
    expect(dueList(l, 100).map((e) => e.id)).toEqual(["2", "1"]);
  });
});

describe("saved words", () => {
  it("upsert keeps the id and review state of the same word", () => {
    let l = upsert([], word("Cat"), 10, "a");
    l = upsert(l, word("dog"), 20, "b");
    l[1] = { ...l[1], srs: { ...l[1].srs, reps: 4 } };
    l = upsert(l, word("  cAT ", "en", { translation: "gato" }), 30, "c");
    expect(l.map((e) => [e.id, e.text, e.translation, e.added, e.srs.reps])).toEqual([
      ["b", "dog", "t", 20, 0],
      ["a", "  cAT ", "gato", 10, 4],
    ]);
    expect(upsert(l, word("cat", "fr"), 40, "d")[0].id).toBe("d");
  });

  it.each([
    ["en word", [word("run")], "I run! Running is fun.", "en", ["run"]],
    ["en prefix only", [word("run")], "Running is fun.", "en", []],
    ["en phrase", [word("is fun")], "Running IS FUN.", "en", ["is fun"]],
    ["ja substring", [word("猫", "ja")], "この猫はかわいい", "ja", ["猫"]],
    ["other language", [word("猫", "zh-Hans")], "この猫", "ja", []],
  ])("%s", (_n, list, text, source, found) => {
    const l = list.map((w, i) => ({ ...w, id: String(i), added: 0, srs: { due: 0, interval: 0, ease: 2.5, reps: 0, lapses: 0 } }));
    expect(savedInBubble(l, text, source).map((e) => e.text)).toEqual(found);
  });

  it("the fallback segmentation keeps separators", () => {
    const Seg = Intl.Segmenter;
    Object.defineProperty(Intl, "Segmenter", { value: undefined, configurable: true, writable: true });
    try {
      expect(segment("Hi, you…", "en")).toEqual([
        { text: "Hi", word: true },
        { text: ",", word: false },
        { text: " ", word: false },
        { text: "you", word: true },
        { text: "…", word: false },
      ]);
    } finally {
      Object.defineProperty(Intl, "Segmenter", { value: Seg, configurable: true, writable: true });
    }
  });
});

describe("the vocabulary store", () => {
  beforeEach(() => {
    kv.data.clear();
    kv.fail = "";
    localStorage.clear();
    vocabStore.resetForTesting();
  });

  it("moves an old local-storage copy into IndexedDB once", async () => {
    const old = upsert([], word("cat"), 1, "old");
    localStorage.setItem("varnel.learn.vocab", JSON.stringify(old));
    await loadVocab();
    expect(vocabStore.get().map((e) => e.id)).toEqual(["old"]);
    expect(kv.data.get("varnel.learn.vocab")).toEqual(old);
    expect(localStorage.getItem("varnel.learn.vocab")).toBeNull();
    // IndexedDB wins afterwards
    await vocabStore.save(word("dog"));
    localStorage.setItem("varnel.learn.vocab", "[]");
    vocabStore.resetForTesting();
    await loadVocab();
    expect(vocabStore.get().map((e) => e.text)).toEqual(["dog", "cat"]);
  });

  it("a failed save is shown and the words stay in memory", async () => {
    await loadVocab();
    kv.fail = "QuotaExceededError";
    await vocabStore.save(word("cat"));
    expect(vocabStore.state().saveError).toContain("QuotaExceededError");
    expect(vocabStore.get()).toHaveLength(1);
    kv.fail = "";
    await vocabStore.grade(vocabStore.get()[0].id, 2);
    expect(vocabStore.state().saveError).toBe("");
    expect((kv.data.get("varnel.learn.vocab") as VocabEntry[])[0].srs.interval).toBe(1);
  });

  it("5,000 words with examples survive a reload", async () => {
    const many = Array.from({ length: 4999 }, (_, i) => ({
      ...word(`w${i}`, "en", { examples: [{ text: `w${i} here`, translation: "ahí" }] }),
      id: `id${i}`,
      added: i,
      srs: { due: i, interval: 0, ease: 2.5, reps: 0, lapses: 0 },
    }));
    kv.data.set("varnel.learn.vocab", many);
    await loadVocab();
    await vocabStore.save(word("last"));
    vocabStore.resetForTesting();
    await loadVocab();
    expect(vocabStore.get()).toHaveLength(5000);
    expect(vocabStore.get()[0].text).toBe("last");
    expect(vocabStore.get()[4999].examples[0].text).toBe("w4998 here");
  });
});
