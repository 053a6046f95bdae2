/*
 * Takes a page from encoded bytes to speech bubbles in reading order and keeps finished results in
 * a process-wide cache. On a miss the page is loaded, LANG is set, and text lines are read from
 * the whole page. Those lines yield provisional bubbles that help to locate panels; crops of the
 * panels are then read and merged into the lines. Filtering, grouping per panel and ordering come
 * last. Recognition and text repair both depend on LANG, so it has to be set before either runs.
 */
#include "translate/ocr/page.h"

#include <allheaders.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "base/reset_cache.h"
#include "library/image/page_pixels.h"
#include "library/model/chapter_cache.h"
#include "library/pages/page_epoch.h"
#include "library/pages/pages.h"
#include "translate/ocr/chars.h"
#include "translate/ocr/crew.h"
#include "translate/ocr/lang.h"
#include "translate/ocr/pix.h"
#include "translate/ocr/recognizer.h"
#include "translate/ocr/text_rules.h"

namespace varnel::ocr {
namespace {

// The recognition cache, emptied whole at 300 pages.
base::ResetCache<std::vector<Bubble>>& cache() {
  static base::ResetCache<std::vector<Bubble>> CACHE(300);
  return CACHE;
}

// Puts LANG back to "en" however the page ends.
struct LangScope {
  // The destructor writes a fixed "en" and does not restore the earlier value, so after a nested
  // scope ends the outer one would run with "en".
  explicit LangScope(const std::string& lang) { LANG = lang; }
  ~LangScope() { LANG = "en"; }
};

// The second pass: each panel when there are several, and four 65 %
// quarters of each panel larger than a third of the page.
std::vector<Rect> crop_list(const std::vector<Rect>& panels, std::uint32_t W, std::uint32_t H) {
  std::vector<Rect> crops;
  if (panels.size() >= 2) crops = panels;
  for (const Rect& p : panels) {
    const std::uint64_t pw = p.x1 - p.x0, ph = p.y1 - p.y0;
    // On a 1000 by 1500 page, a 600 by 800 panel gives 1,440,000 against 1,500,000 and gets no
    // quarters; 700 by 800 gives 1,680,000 and does.
    if (3 * pw * ph <= static_cast<std::uint64_t>(W) * H) continue;
    // A 1000-pixel side gives quarters of 650 that share the middle 300, so lettering narrower
    // than that lies whole in at least one of them.
    const auto qw = static_cast<std::uint32_t>(13 * pw / 20), qh = static_cast<std::uint32_t>(13 * ph / 20);
    crops.push_back({p.x0, p.y0, p.x0 + qw, p.y0 + qh});
    crops.push_back({p.x1 - qw, p.y0, p.x1, p.y0 + qh});
    crops.push_back({p.x0, p.y1 - qh, p.x0 + qw, p.y1});
    crops.push_back({p.x1 - qw, p.y1 - qh, p.x1, p.y1});
  }
  return crops;
}

// Measuring against the smaller box lets a short fragment match the long line that contains it.
// The sign tests are needed because two negative extents would multiply to a positive area.
bool overlapping(const TextLine& e, const TextLine& l) {
  const double ow = std::fmin(e.x + e.w, l.x + l.w) - std::fmax(e.x, l.x);
  const double oh = std::fmin(e.y + e.h, l.y + l.h) - std::fmax(e.y, l.y);
  return ow > 0 && oh > 0 && ow * oh > 0.3 * std::fmin(e.w * e.h, l.w * l.h);
}

// A crop's line joins the page's lines unless a first-pass line already
// covers it; over an earlier crop's line, the longer text wins.
void merge_line(std::vector<TextLine>& lines, std::size_t first_pass, TextLine l) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!overlapping(lines[i], l)) continue;
    // The first overlapping entry settles the matter, replaced or not. A replacement brings its
    // own box and confidence; equal lengths keep the earlier line.
    if (i >= first_pass && scalar_count(l.text) > scalar_count(lines[i].text)) lines[i] = std::move(l);
    return;
  }
  lines.push_back(std::move(l));
}

// Compares squared distances from the line's centre to each rectangle, 0 when inside; ties go to
// the earlier panel. An empty list also yields 0, so a caller that indexes with the result needs
// at least one panel.
std::size_t nearest_panel(const std::vector<Rect>& panels, const TextLine& l, double W, double H) {
  const double cx = (l.x + 0.5 * l.w) * W, cy = (l.y + 0.5 * l.h) * H;
  std::size_t best = 0;
  double best_d = INFINITY;
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const Rect& p = panels[i];
    const double dx = std::max({p.x0 - cx, 0.0, cx - p.x1}), dy = std::max({p.y0 - cy, 0.0, cy - p.y1});
    const double d = dx * dx + dy * dy;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// Every pixel has equal red, green and blue.
bool without_colour(const Image& img) {
  // Needs at least three channels, since two samples past the first are read; a fourth is ignored.
  const std::size_t c = img.channels, n = img.pixels.size();
  for (std::size_t i = 0; i + 2 < n; i += c)
    if (img.pixels[i] != img.pixels[i + 1] || img.pixels[i] != img.pixels[i + 2]) return false;
  return true;
}

// The first pass over the page as decoded, where that reads as its bytes
// would: other formats than JPEG and PNG reach the recognizer as the PNG of
// those pixels.
Result<std::vector<TextLine>> first_pass(std::string_view bytes, const Image& page) {
  const bool jpeg = bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xD8";
  const bool png = bytes.size() >= 4 && bytes.substr(0, 4) == "\x89PNG";
  if (!jpeg && !png) return recognize(page);
  // The value is the file's resolution, handed on with the pixels; 0 still counts as one. Without
  // a value the encoded bytes themselves are read.
  if (auto ppi = decoded_reads_the_same(bytes)) return recognize(page, *ppi);
  return recognize(bytes);
}

}  // namespace

Result<Image> decode_rgb(std::string_view bytes) {
  auto raw = library::decode_page(bytes);
  if (!raw) return fail("decode: " + raw.error());
  if (raw->channels == 3) return std::move(*raw);
  return library::with_channels(*raw, 3);
}

Result<std::string> encode_png(const Image& image) {
  if (image.channels != 1 && image.channels != 3) return fail("encode: only grey and RGB images are written");
  if (image.width == 0 || image.height == 0) return fail("encode: the image is empty");
  PixPtr pix = pix_of(image);
  if (!pix) return fail("encode: the image is too large");
  // Read back at once by the recognizer: stored, not compressed.
  pixSetZlibCompression(pix.get(), 0);
  l_uint8* data = nullptr;
  std::size_t size = 0;
  if (pixWriteMem(&data, &size, pix.get(), IFF_PNG) != 0 || !data) return fail("encode: the PNG could not be written");
  std::string out(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return out;
}

Result<std::vector<TextLine>> recognize(std::string_view bytes) {
  const bool jpeg = bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xD8";
  const bool png = bytes.size() >= 4 && bytes.substr(0, 4) == "\x89PNG";
  // `bytes` may be repointed at this string, so it has to live until the recognizer returns.
  std::string converted;
  if (!jpeg && !png) {
    auto rgb = decode_rgb(bytes);
    if (!rgb) return fail(rgb.error());
    auto encoded = encode_png(*rgb);
    if (!encoded) return fail(encoded.error());
    converted = std::move(*encoded);
    bytes = converted;
  }
  auto found = run_recognizer(bytes, recognition_code(LANG));
  if (!found) return fail(found.error());
  return repaired(std::move(*found));
}

Result<std::vector<TextLine>> recognize(const Image& image, int ppi) {
  auto found = run_recognizer(image, recognition_code(LANG), ppi);
  if (!found) return fail(found.error());
  return repaired(std::move(*found));
}

std::vector<TextLine> repaired(std::vector<Observation> found) {
  const bool unchanged = LANG.starts_with("ru") || LANG.starts_with("uk") || LANG.starts_with("ja") ||
                         LANG.starts_with("zh") || LANG.starts_with("ko");
  std::vector<TextLine> lines;
  for (auto& o : found) {
    std::string text = std::move(o.text);
    if (english()) {
      text = repair_english(latin_lookalikes(text));
    } else if (!unchanged) {
      text = latin_lookalikes(text);
    }
    if (trim(text).empty()) continue;
    // Observations measure y from the bottom edge, lines from the top: y 0.2 with height 0.1
    // becomes 1 - 0.2 - 0.1 = 0.7.
    lines.push_back({std::move(text), o.x, 1 - o.y - o.h, o.w, o.h, o.confidence});
  }
  return lines;
}

Result<std::vector<Bubble>> read_page_in(std::string_view bytes, bool rtl, const Seams& seams) {
  auto raw = library::decode_page(bytes);
  if (!raw) return fail("decode: " + raw.error());
  // A page without colour is kept as its grey page alone: the crops and
  // rereads cut from it read as those of its RGB image would, with a third
  // of the pixels to copy.
  Image colour, grey;
  if (raw->channels >= 3 && !without_colour(*raw)) {
    colour = raw->channels == 3 ? std::move(*raw) : library::with_channels(*raw, 3);
    grey = library::with_channels(colour, 1);
  } else {
    grey = raw->channels == 1 ? std::move(*raw) : library::with_channels(*raw, 1);
  }
  // Refers to one of the two local images, so neither may be moved or reassigned from here on.
  const Image& rgb = colour.pixels.empty() ? grey : colour;
  const std::uint32_t W = rgb.width, H = rgb.height;
  // The real recognizer's calls of this page share a crew of threads.
  std::optional<Crew> crew;
  if (!seams.recognize) crew.emplace();

  auto first = seams.recognize ? seams.recognize(bytes) : first_pass(bytes, rgb);
  if (!first) return fail(first.error());
  std::vector<TextLine> lines = std::move(*first);

  std::vector<Rect> panels;
  {
    // Groups a copy, because the lines are needed again for merging. Whether the page is lettered
    // in capitals is not known yet, so false goes in.
    const auto first_bubbles = group(lines, rtl, false);
    const Image blanked = without_bubbles(grey, seams.interiors(grey, boxes_of(first_bubbles)));
    seams.xy_cut(grey, blanked, Rect{0, 0, W, H}, rtl, cut_params(W, H), 0, panels);
  }

  if (!panels.empty()) {
    // Entries below this index came from the whole page. merge_line only replaces in place or
    // appends, so the boundary holds while crops are merged.
    const std::size_t first_pass = lines.size();
    // Each crop with its margin, read on the page's crew; merged in crop order.
    struct Cut {
      std::uint32_t x0, y0, w, h;
    };
    std::vector<Cut> cuts;
    for (const Rect& c : crop_list(panels, W, H)) {
      // Raising to 6 before subtracting keeps the unsigned value from wrapping: 4 becomes 0, 10
      // becomes 4. The far edges are added in 64 bits and capped at the page size.
      const std::uint32_t cx0 = std::max<std::uint32_t>(c.x0, 6) - 6, cy0 = std::max<std::uint32_t>(c.y0, 6) - 6;
      const std::uint32_t cx1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c.x1} + 6, W));
      const std::uint32_t cy1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c.y1} + 6, H));
      if (cx1 > cx0 && cy1 > cy0) cuts.push_back({cx0, cy0, cx1 - cx0, cy1 - cy0});
    }
    // One slot per crop, sized beforehand, so concurrent reads write to separate elements and the
    // vector does not grow under them.
    std::vector<Result<std::vector<TextLine>>> found(cuts.size(), fail(""));
    // The crop's pixels go to the recognizer as they are; a scripted
    // recognizer gets them as PNG, one crop after the other.
    const auto read_cut = [&](std::size_t i) {
      const Image crop = library::cut(rgb, cuts[i].x0, cuts[i].y0, cuts[i].w, cuts[i].h);
      if (!seams.recognize) {
        found[i] = recognize(crop);
        return;
      }
      auto png = encode_png(crop);
      found[i] = png ? seams.recognize(*png) : fail(png.error());
    };
    if (seams.recognize) {
      for (std::size_t i = 0; i < cuts.size(); ++i) {
        read_cut(i);
        // Later slots keep their empty placeholder error, but the merge loop reaches the real
        // failure first and returns its message.
        if (!found[i]) break;
      }
    } else {
      each(cuts.size(), read_cut);
    }
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      if (!found[i]) return fail(found[i].error());
      const double cw = cuts[i].w, ch = cuts[i].h;
      for (auto& l : *found[i]) {
        // From fractions of the crop to fractions of the page: in a 400-pixel crop starting at 600
        // on a 1000-pixel page, x 0.25 becomes (100 + 600) / 1000 = 0.7 and width 0.5 becomes 0.2.
        l.x = (l.x * cw + cuts[i].x0) / W;
        l.y = (l.y * ch + cuts[i].y0) / H;
        l.w = l.w * cw / W;
        l.h = l.h * ch / H;
        merge_line(lines, first_pass, std::move(l));
      }
    }
  }

  lines = drop_drawn_sfx(std::move(lines));
  // Decided on the whole page before the lines are split, so each panel is grouped with the same
  // answer.
  const bool caps = lettered_in_caps(lines);

  std::vector<Bubble> ordered;
  if (!panels.empty()) {
    std::vector<std::vector<TextLine>> per_panel(panels.size());
    for (auto& l : lines) per_panel[nearest_panel(panels, l, W, H)].push_back(std::move(l));
    std::vector<std::vector<Bubble>> grouped;
    // Gathers the boxes of all panels before the first one is ordered, since linked_order gets the
    // full set each time; grouping and ordering therefore need separate loops.
    std::vector<Box> page_boxes;
    for (auto& pl : per_panel) {
      grouped.push_back(group(std::move(pl), rtl, caps));
      for (const auto& b : boxes_of(grouped.back())) page_boxes.push_back(b);
    }
    for (auto& g : grouped)
      for (auto& b : seams.linked_order(grey, std::move(g), page_boxes, rtl)) ordered.push_back(std::move(b));
  } else {
    auto bubbles = group(std::move(lines), rtl, caps);
    const auto boxes = boxes_of(bubbles);
    ordered = seams.linked_order(grey, std::move(bubbles), boxes, rtl);
  }
  return seams.rescue_short(rgb, grey, std::move(ordered));
}

Result<std::vector<Bubble>> read_page(std::string_view bytes, bool rtl, const std::string& lang, const Seams& seams) {
  LangScope scope(lang);
  return read_page_in(bytes, rtl, seams);
}

Result<std::vector<Bubble>> ocr_page_impl(const std::string& path, std::uint64_t chapter_index,
                                          std::uint64_t page_index, bool rtl, const std::string& lang) {
  // The epoch is read once, before recognition, and the same key serves the store. If it advances
  // meanwhile, the result stays under the old number and lookups with the new one miss it.
  const std::string key = path + "|" + std::to_string(chapter_index) + "|" + std::to_string(page_index) + "|" +
                          std::to_string(library::EDIT_EPOCH.load(std::memory_order_relaxed)) + "|" +
                          (rtl ? "true" : "false") + "|" + lang;
  if (auto hit = cache().find(key)) return std::move(*hit);

  // A NUL would end the path early at the system calls and name another folder.
  if (path.find('\0') != std::string::npos) return fail("chapter not found");
  const auto chapters = library::list_chapters_cached(path);
  if (chapter_index >= chapters->size()) return fail("chapter not found");
  // The clamp keeps a huge index from wrapping to a small valid one where size_t is narrower than
  // 64 bits.
  auto page = library::chapter_page((*chapters)[chapter_index],
                                    static_cast<std::size_t>(std::min<std::uint64_t>(page_index, SIZE_MAX)));
  if (!page) return fail("page not found");

  auto bubbles = read_page(page->bytes, rtl, lang);
  if (!bubbles) return fail(bubbles.error());
  cache().store(key, *bubbles);
  return bubbles;
}

namespace page_cache_testing {
std::size_t size() { return cache().size(); }
void clear() { cache().reset_for_testing(false); }
}  // namespace page_cache_testing

}  // namespace varnel::ocr
