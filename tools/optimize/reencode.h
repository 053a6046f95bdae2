// Re-encoding one page image for the optimizer: decoded by the shared page
// decoders (JPEG, PNG, GIF, WebP and BMP; AVIF pages are never decoded),
// shrunk into a size box with Lanczos3, optionally made grey, encoded as
// lossy WebP (libwebp) or AVIF (libavif), and then kept only when it is the
// better output. A YCbCr or grey JPEG that keeps its size reaches AVIF from
// its own samples, never through RGB. Pure and re-entrant; any number of threads at once. No
// call here starts a thread: libvips is evaluated on the calling thread and
// the AVIF encoder runs single-threaded, so the optimizer's own workers are
// the only parallelism.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library/image/page_image.h"
#include "shell/result.h"

namespace varnel::optimize {

using library::RawImage;

struct Reencoded {
  std::string bytes;
  std::string ext;  // the format, or the source's extension when its bytes were kept
  bool reencoded = false;
  bool failed = false;  // only from optimized_or_passthrough
};

struct EncodeSettings {
  std::string format;            // "webp" or "avif", already trimmed and lower-cased
  std::uint32_t max_width = 0;   // 0 = no limit
  std::uint32_t max_height = 0;  // 0 = no limit
  std::uint8_t quality = 80;     // 1..100
  bool grayscale = false;
};

// The new encoding when it is the better output, else the source bytes.
// Fails with the decoder's or encoder's message, or "Choose WebP or AVIF
// output" for another format.
Result<Reencoded> best_optimized_bytes(std::string_view source, std::string_view source_ext, const EncodeSettings& s);

// Never fails: a page that cannot be decoded or encoded comes back as its
// own bytes with `failed` set.
Reencoded optimized_or_passthrough(std::string_view source, std::string_view source_ext, const EncodeSettings& s);

struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Size&) const = default;
};

// The size a w × h page is shrunk to: unchanged when it fits the box (a 0
// limit is unbounded), else the largest size within the box that keeps the
// aspect ratio, the other side rounded down and at least 1.
Size fit_within(Size image, std::uint32_t max_width, std::uint32_t max_height);

// Lanczos3 resize to exactly w × h.
Result<RawImage> resize_lanczos3(const RawImage& img, Size to);

// 8-bit Rec. 709 luma, keeping alpha when there is one.
RawImage to_luma(const RawImage& img);

// Whether fewer than 5 in 1000 pixels are colourful (the largest minus
// the smallest of red, green and blue above 28). Grey images always are.
bool is_near_grey(const RawImage& img);

// The encoders, for grey, grey + alpha, RGB or RGBA pixels.
Result<std::string> encode_webp(const RawImage& img, std::uint8_t quality);
Result<std::string> encode_avif(const RawImage& img, std::uint8_t quality);

// Whether a JPEG's planes have a 4:2:0 form: full-size Y and chroma at
// full or half resolution each way (or none, for grey).
bool avif_takes_planes(const library::JpegPlanes& jpeg);

// 4:2:0 AVIF in the JPEG's own full-range BT.601 matrix: Y as decoded,
// 4:2:0 chroma as decoded, finer chroma averaged down, grey with neutral
// chroma.
Result<std::string> encode_avif_planes(const library::JpegPlanes& jpeg, std::uint8_t quality);

// The AVIF quantizer (0 best, 63 worst) of a quality 1..100, rounded as
// libavif's own quality setting maps it.
int avif_quantizer(std::uint8_t quality);

}  // namespace varnel::optimize
