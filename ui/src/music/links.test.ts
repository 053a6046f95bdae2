import { describe, expect, it } from "vitest";
import { parseYouTubeLink } from "./links";

describe("parseYouTubeLink", () => {
  it.each([
    ["dQw4w9WgXcQ", { videoId: "dQw4w9WgXcQ" }],
    ["  dQw4w9WgXcQ ", { videoId: "dQw4w9WgXcQ" }],
    ["dQw4w9WgXc", null],
    ["dQw4w9WgXcQQ", null],
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLabc", { videoId: "dQw4w9WgXcQ", listId: "PLabc" }],
    ["https://youtube.com/watch?v=dQw4w9WgXcQ&list=RDdQw4w9WgXcQ", { videoId: "dQw4w9WgXcQ" }],
    ["https://youtu.be/dQw4w9WgXcQ?t=3", { videoId: "dQw4w9WgXcQ" }],
    ["https://m.youtube.com/shorts/dQw4w9WgXcQ", { videoId: "dQw4w9WgXcQ" }],
    ["https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", { videoId: "dQw4w9WgXcQ" }],
    ["HTTPS://music.youtube.com/live/dQw4w9WgXcQ", { videoId: "dQw4w9WgXcQ" }],
    ["youtube.com/playlist?list=PLxyz", { listId: "PLxyz" }],
    ["www.youtube.com/watch?v=dQw4w9WgXcQ", { videoId: "dQw4w9WgXcQ" }],
    ["https://vimeo.com/watch?v=dQw4w9WgXcQ", null],
    ["https://www.youtube.com/watch?v=short", null],
    ["lofi beats to read to", null],
  ])("%s", (text, want) => {
    expect(parseYouTubeLink(text)).toEqual(want);
  });
});
