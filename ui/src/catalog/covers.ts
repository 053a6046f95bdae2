// Cover addresses: MangaDex covers at their 256-pixel size, AniList covers at
// medium size for small lists, and the series' page on the web site.
import { idOf, type CatalogSeries } from "./types";

const MANGADEX_IMAGES = "uploads.mangadex.org";

function isMangadexCover(u: URL): boolean {
  return u.hostname === MANGADEX_IMAGES && u.pathname.startsWith("/covers/");
}

function thumbPath(path: string): string {
  if (/\.512\.jpg$/i.test(path)) return path.replace(/\.512\.jpg$/i, ".256.jpg");
  if (/\.256\.jpg$/i.test(path)) return path;
  return `${path}.256.jpg`;
}

// A MangaDex cover (also inside a proxy address's `url`) at 256 pixels;
// other addresses unchanged. Relative addresses stay relative.
export function thumbCoverUrl(address: unknown): string {
  if (typeof address !== "string") return "";
  if (!address) return "";
  const relative = !/^[a-z][a-z0-9+.-]*:/i.test(address);
  let u: URL;
  try {
    u = new URL(address, "http://relative.invalid");
  } catch {
    return address;
  }
  const inner = u.searchParams.get("url");
  if (inner !== null) {
    const rewritten = thumbCoverUrl(inner);
    if (rewritten === inner) return address;
    u.searchParams.set("url", rewritten);
  } else if (isMangadexCover(u)) {
    u.pathname = thumbPath(u.pathname);
  } else {
    return address;
  }
  return relative ? u.pathname + u.search : u.toString();
}

// An AniList cover at medium size.
export function mediumAnilistCover(address: string): string {
  return (address ?? "").replace(/(anilistcdn\/media\/manga\/cover\/)(?:large|extraLarge)\//, "$1medium/");
}

// The series' page on the web site, or its home page without a series.
export function seriesPageUrl(webOrigin: string, series?: CatalogSeries | null): string {
  const base = webOrigin.replace(/\/+$/, "");
  if (!series) return `${base}/`;
  let slug = (series.title || "series")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 80)
    .replace(/-+$/, "");
  if (!slug) slug = "series";
  return `${base}/series/${slug}-${idOf(series)}`;
}
