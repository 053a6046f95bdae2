import { afterEach, describe, expect, it, vi } from "vitest";
import { libraryList } from "../model/library";
import type { SeriesRecord } from "../model/series";
import { joinByCode, joinPublicRoom, libraryChanged, togetherRequests, type EntryShell } from "./entry";
import { RelayError } from "./relay";

const lookup = vi.hoisted(() => ({ fn: vi.fn() }));
vi.mock("./relay", async (orig) => ({ ...(await orig<typeof import("./relay")>()), lookupRoom: (c: string) => lookup.fn(c) }));

const series = (title: string, read = 0, chapters = 10) => ({ title, path: `/lib/${title}`, read, chapters }) as unknown as SeriesRecord;

function shell(): EntryShell & { opened: string[] } {
  const opened: string[] = [];
  return {
    opened,
    openSeriesInReader: (t) => {
      const ok = libraryList.entries().some((e) => e.title === t);
      if (ok) opened.push(t);
      return ok;
    },
    navigate: vi.fn(),
    push: vi.fn(() => 1),
  };
}

afterEach(() => {
  libraryList.setEntries([]);
  togetherRequests.set({ start: null, join: null });
});

describe("join by code", () => {
  it("opens the room's series, else the most advanced unfinished one, and requests the join", async () => {
    libraryList.setEntries([series("Alpha", 0), series("Beta", 3), series("Gamma", 7), series("Done", 10)]);
    const sh = shell();
    lookup.fn.mockResolvedValueOnce({ series: "beta" });
    expect(await joinByCode(sh, " abc12 ")).toBe("");
    expect(lookup.fn).toHaveBeenLastCalledWith("ABC12");
    lookup.fn.mockResolvedValueOnce({ series: "Unknown" });
    expect(await joinByCode(sh, "XYZ")).toBe("");
    expect(sh.opened).toEqual(["Beta", "Gamma"]);
    expect(togetherRequests.get().join?.code).toBe("XYZ");
  });

  it("a failed lookup gives its message; an empty library says so", async () => {
    const sh = shell();
    lookup.fn.mockRejectedValueOnce(new RelayError("notfound"));
    expect(await joinByCode(sh, "ABC")).toBe("No room with that code. Check it with the host.");
    lookup.fn.mockResolvedValueOnce(null);
    expect(await joinByCode(sh, "ABC")).toBe("Add a series to your library first: the room opens in the reader.");
    expect(togetherRequests.get().join).toBeNull();
  });
});

describe("a public room whose series is missing", () => {
  const room = { code: "PUB1", series: "Blue Harbor", label: "", lobby: false, host: { name: "Hana", avatar: "" }, members: 2 };

  it("waits with a toast, then offers Join room once the library has it", () => {
    const sh = shell();
    joinPublicRoom(sh, room);
    expect(sh.navigate).toHaveBeenCalledWith("discover");
    expect(sh.push).toHaveBeenLastCalledWith(
      "Add “Blue Harbor” to your library to read along with Hana. You'll get a Join button here once it's in.",
      "info",
      9000,
    );
    libraryList.setEntries([series("Other")]);
    expect(sh.push).toHaveBeenCalledTimes(1);
    libraryList.setEntries([series("Other"), series("Blue Harbor")]);
    const [text, kind, ms, action] = (sh.push as ReturnType<typeof vi.fn>).mock.calls[1];
    expect([text, kind, ms]).toEqual(["“Blue Harbor” is in your library. Hana's room may still be open.", "success", 20000]);
    action.onClick();
    expect(sh.opened).toEqual(["Blue Harbor"]);
    expect(togetherRequests.get().join?.code).toBe("PUB1");
  });

  it("is dropped after 3 hours", () => {
    const sh = shell();
    joinPublicRoom(sh, room, Date.now() - 3 * 3600 * 1000 - 1);
    libraryList.setEntries([series("Blue Harbor")]);
    expect(sh.push).toHaveBeenCalledTimes(1);
    libraryChanged();
    expect(sh.push).toHaveBeenCalledTimes(1);
  });
});
