// The PDF volume writer: one page per page image, each page the size of its
// image (one pixel per point, at least 1 mm a side), with the media, trim
// and crop boxes equal, the title in the document information and no other
// metadata, outline or text. Written with qpdf.
//
// Images are stored after the save rules of pdf_pixels: JPEG and lossy
// WebP pages are re-encoded as JPEG at quality 85, the others deflated, and
// a real alpha channel becomes a soft mask. Pages are read, decoded and
// encoded up to four at a time on short-lived threads, taken back in order
// and their streams parked in an unnamed scratch file beside the output, so
// memory stays at a few pages; qpdf then streams the document to the file. Progress: 30 + 60 (i + 1) div n after page
// i, 95 once every page is built, 99 when the file is written. The same pages and title give the same bytes. Runs on
// the caller's (blocking) thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/image/page_image.h"
#include "shell/result.h"
#include "tools/organize/volume_pages.h"

namespace varnel::organize {

using library::RawImage;

// Writes `path` (created or truncated) and gives it back as text. A page
// that does not decode fails with "Could not decode image for PDF: {}"
// before the file is touched; a write failure gives the system's text.
// `threads`: at most that many pages encoded at once (0: one per processor,
// up to a few).
Result<std::string> write_pdf(const std::filesystem::path& path, std::string_view title, const VolumePages& pages,
                              const PercentFn& progress, unsigned threads = 0);

// A page side in points: max(px × 25.4 ÷ 72, 1) mm in single precision,
// times 2.834646.
float pdf_page_side(std::uint32_t px);

// An image as it is stored: grey (1) or RGB (3) samples and an optional
// alpha plane of the same size.
struct PdfPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;
  std::vector<std::uint8_t> colour;
  std::vector<std::uint8_t> alpha;  // empty when the image is opaque
};

// The save rules: an alpha channel that is opaque everywhere is dropped; a
// colour image whose pixels have no two colour values more than 3 apart is
// made grey; past 2 MiB of raw samples (alpha included) the image is scaled
// by √(2 MiB ÷ raw) with nearest-neighbour sampling.
PdfPixels pdf_pixels(RawImage image);

}  // namespace varnel::organize
