// Small images made at test time.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import * as zlib from "node:zlib";

// zlib.crc32 arrived in Node 20.15; Debian 12's Node 18 gets a table.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export const crc32 =
  zlib.crc32 ??
  ((data) => {
    let c = 0xffffffff;
    for (const b of data) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  });

// A w×h RGB PNG; `px(x, y)` gives [r, g, b].
export function png(w, h, px) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) raw.set(px(x, y), y * (w * 3 + 1) + 1 + x * 3);
  const chunk = (type, data) => {
    const td = Buffer.concat([Buffer.from(type), data]);
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

// A white 600 × 900 page lettered with `text` (lines split by "\n") whose
// left edge is `left` px in, written to `file`; `scratch` holds the steps.
export function letteredPage(file, text, scratch, left = 120) {
  const mask = join(scratch, "mask.png");
  const ink = join(scratch, "ink.png");
  execFileSync("vips", ["text", mask, text, "--font", "DejaVu Sans Bold 30", "--dpi", "72", "--align", "centre"]);
  execFileSync("vips", ["invert", mask, ink]);
  execFileSync("vips", ["embed", ink, file, String(left), "200", "600", "900", "--extend", "white"]);
}

// A series folder `lib/name` of `chapters` chapters, each `pages` noise
// pages and then one same credits page (made once in `work`).
export function seriesWithRepeatedPage(work, lib, name, chapters, pages) {
  const credits = join(work, "credits.jpg");
  if (!existsSync(credits)) {
    execFileSync("vips", ["xyz", join(work, "xyz.v"), "120", "160"]);
    execFileSync("vips", ["extract_band", join(work, "xyz.v"), credits, "0"]);
  }
  for (let c = 1; c <= chapters; c++) {
    const dir = join(lib, name, `Chapter ${c}`);
    mkdirSync(dir, { recursive: true });
    for (let p = 1; p <= pages; p++) execFileSync("vips", ["gaussnoise", join(dir, `0${p}.jpg`), "120", "160"]);
    copyFileSync(credits, join(dir, `0${pages + 1}.jpg`));
  }
  return join(lib, name);
}

// A grey 600 × 900 page with two white balloons, the upper one lettered
// `top` and the lower one `bottom` (lines split by "\n") in `font`, written to `file`.
export function balloonPage(file, top, bottom, font = "DejaVu-Sans-Bold") {
  execFileSync("convert", [
    "-size", "600x900", "xc:#c8c8c8", "-fill", "#9a9a9a", "-draw", "rectangle 20,520 580,880",
    "-fill", "white", "-stroke", "black", "-strokewidth", "4", "-draw", "ellipse 300,200 190,110 0,360", "-draw", "ellipse 330,640 170,100 0,360",
    "-stroke", "none", "-fill", "black", "-font", font, "-pointsize", "28", "-gravity", "north",
    "-annotate", "+0+150", top, "-annotate", "+30+600", bottom, file,
  ]);
}
