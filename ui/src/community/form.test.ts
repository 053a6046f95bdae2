import { describe, expect, it } from "vitest";
import type { CatalogSeries } from "../catalog";
import { acceptedLink, checkSubmit, correction, emptyValues, fillFromLookup, genreOnEnter, knownGenres, readDraft, valuesOf, type Values } from "./form";

const series: CatalogSeries = {
  id: 5,
  title: "Blue Harbor",
  author: "Mika Sato",
  status: "Ongoing",
  chaps: 120,
  genres: ["Drama"],
  volumePlan: Array.from({ length: 14 }, (_, i) => ({ n: i + 1, chapters: [i * 2 + 1, i * 2 + 2] })),
};

const withPlan = (plan: Record<number, string>, volumes = ""): Values => ({ ...emptyValues(), title: "T", volumes, volumePlan: plan });

describe("submit checks", () => {
  it.each([
    [withPlan({ 1: "1-8", 3: "17-24" }, "3"), "Fill in the chapters of volume 2."],
    [withPlan({ 1: "1-8", 4: "27-" }, "4"), "Fill in the chapters of volumes 2, 3 and 4."],
    [withPlan({ 1: "1-8", 2: "9-16", 3: "17-24" }, "8"), "Fill in the chapters of volumes 4, 5, 6, 7 and 8."],
    [withPlan({ 1: "1-8" }, "10"), "Fill in the chapters of volumes 2, 3, 4, 5, 6, 7 and 3 more."],
  ])("asks for empty volumes %#", (values, message) => {
    expect(checkSubmit("new", values, "https://anilist.co/manga/1", null, null).errors).toEqual({ volumePlan: message });
  });

  it("asks for link, volumes and title of a new series, and for a real change of a correction", () => {
    expect(checkSubmit("new", emptyValues(), "", null, null).errors).toEqual({
      link: "Add a link so the team can check the series.",
      volumes: "How many volumes does it have?",
      title: "Add the series title.",
    });
    const base = valuesOf(series);
    expect(checkSubmit("edit", { ...base, author: "" }, "", series, base)).toEqual({ errors: {}, general: "Change at least one field." });
    expect(checkSubmit("edit", base, "", null, null).errors).toEqual({ series: "Pick the series to fix." });
  });

  it("a correction holds only changed fields and changed volumes", () => {
    const base = valuesOf(series);
    const v = { ...base, author: "", status: "Completed", volumePlan: { ...base.volumePlan, 2: "3, 4", 3: "5-7", 15: "29-30" } };
    expect(correction(v, base)).toEqual({ status: "Completed", volumePlan: [{ n: 3, chapters: [5, 6, 7] }, { n: 15, chapters: [29, 30] }] });
  });
});

describe("reading a link", () => {
  it("never overwrites what was typed for a new series", () => {
    const typed = { ...emptyValues(), title: "My Title", volumePlan: { 1: "1-9" } };
    const { values, filled } = fillFromLookup("new", typed, {
      title: "Other",
      author: "A. Writer",
      volumes: 2,
      volumePlan: [
        { n: 1, chapters: [1, 2] },
        { n: 2, chapters: [3, "3.5"] },
      ],
    });
    expect(values).toMatchObject({ title: "My Title", author: "A. Writer", volumes: "2", volumePlan: { 1: "1-9", 2: "3, 3.5" } });
    expect(filled).toEqual(["author", "volumes", "chapters of 1 volume"]);
  });

  it.each([
    [12, "14", []],
    [16, "16", ["volumes"]],
  ])("for a correction, %i listed volumes on 14", (volumes, want, filled) => {
    const base = { ...valuesOf(series), volumes: "14" };
    const r = fillFromLookup("edit", base, { volumes, author: "Someone" });
    expect(r.values.volumes).toBe(want);
    expect(r.filled).toEqual(filled);
  });

  it.each([
    ["https://anilist.co/manga/30013/One", true],
    ["https://WWW.MangaDex.org/title/a96676e5-8ae2-425e-b549-7f15dd34a6d8", true],
    ["http://anilist.co/manga/1", false],
    ["https://anilist.co/anime/1", false],
    ["https://mangadex.org/title/123", false],
  ])("accepts %s: %s", (link, ok) => {
    expect(acceptedLink(link)).toBe(ok);
  });
});

describe("draft and genres", () => {
  it("restores a new draft even with an empty catalog and drops an edit whose series left", () => {
    const draft = { kind: "new", seriesId: null, values: { ...emptyValues(), title: "Kept" }, link: "x", note: "n", at: 1 };
    expect(readDraft(JSON.stringify(draft), [])?.values.title).toBe("Kept");
    expect(readDraft(JSON.stringify({ ...draft, kind: "edit", seriesId: "9" }), [series])).toBeNull();
    expect(readDraft("{bad", [])).toBeNull();
  });

  it("Enter picks the most frequent known genre containing the input, unless one equals it", () => {
    const known = knownGenres([{ genres: ["Romance", "Drama"] }, { genres: ["Drama"] }, { genre: "Romance" }, { genres: ["Roman"] }, { genres: ["Romance"] }]);
    expect(known).toEqual(["Romance", "Drama", "Roman"]);
    expect(genreOnEnter("rom", known, [])).toBe("Romance");
    expect(genreOnEnter("roman", known, [])).toBe("Roman");
    expect(genreOnEnter("rom", known, ["Romance"])).toBe("Roman");
    expect(genreOnEnter("Xyz", known, [])).toBe("Xyz");
  });
});
