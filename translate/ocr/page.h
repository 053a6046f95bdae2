// Page text recognition: one page of a chapter turned into its speech
// bubbles in reading order, cached per page.
//
// ocr_page_impl reads the page through the library, recognizes it in two
// passes (the whole page, then panel crops), filters and groups the lines
// and orders the bubbles. The result is cached under (series path,
// chapter, page, page-edit epoch, direction, language): a hit costs one
// lookup and a copy under the cache lock, held only for that; a miss
// recognizes unlocked, so two callers of one page both recognize it and
// the later store wins. The cache holds at most 300 pages and is emptied
// whole when a store finds it full; failures are never cached. One page's
// passes all run on the calling thread (its LANG is set for the page and
// put back to "en"). Blocking; any worker thread, several pages at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "translate/ocr/bubble.h"
#include "translate/ocr/geometry.h"
#include "translate/ocr/recognizer.h"

namespace varnel::ocr {

// Messages: "chapter not found", "page not found", "decode: …", "encode: …"
// or the recognizer's own.
Result<std::vector<Bubble>> ocr_page_impl(const std::string& path, std::uint64_t chapter_index,
                                          std::uint64_t page_index, bool rtl, const std::string& lang);

// One page's encoded bytes, with LANG set to `lang` for the duration.
Result<std::vector<Bubble>> read_page(std::string_view bytes, bool rtl, const std::string& lang,
                                      const Seams& seams = {});
// The passes, filters and grouping, with the calling thread's LANG.
Result<std::vector<Bubble>> read_page_in(std::string_view bytes, bool rtl, const Seams& seams = {});

// Lines of an encoded image (any format the page decoders read), boxes in
// fractions of it, text repaired for LANG.
Result<std::vector<TextLine>> recognize(std::string_view bytes);
// The same for a decoded 8-bit grey or RGB image, at `ppi` (0: none).
Result<std::vector<TextLine>> recognize(const Image& image, int ppi = 0);
// Observations as lines, text repaired for LANG.
std::vector<TextLine> repaired(std::vector<Observation> found);

// Encoded page bytes as 8-bit RGB ("decode: …" on failure).
Result<Image> decode_rgb(std::string_view bytes);

// An 8-bit grey or RGB image as PNG.
Result<std::string> encode_png(const Image& image);

namespace page_cache_testing {
std::size_t size();
void clear();
}  // namespace page_cache_testing

}  // namespace varnel::ocr
