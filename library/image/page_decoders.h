// The page image decoders every reader of pages shares: JPEG, PNG, GIF and
// WebP through libvips' own loaders, BMP through GdkPixbuf's BMP loader,
// and AVIF through libavif for the tools that rewrite pages (thumbnails
// read only the first five).
//
// Pages come from the user's downloads, so init_decoders() blocks every
// other libvips loader (SVG, PDF, HEIF, ImageMagick …) for the whole
// process; callers pick a loader by the format sniff_image() finds and call
// it by name, never one chosen by content. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/image/image_sniff.h"
#include "library/image/raw_image.h"
#include "shell/result.h"

namespace varnel::library {

// Once per process: libvips started, the loader block in place, libvips'
// warnings about damaged pages kept off standard error.
void init_decoders();

// Width × height a BMP header declares (0 when it cannot be read), so a
// decoder can refuse a tiny file that claims gigabytes before allocating.
std::uint64_t bmp_pixel_count(std::string_view bytes);

// A BMP through GdkPixbuf, as RGB or RGBA, refused when its pixels would pass
// `max_pixel_bytes`. Fails with the decoder's message.
Result<RawImage> decode_bmp(std::string_view bytes, std::uint64_t max_pixel_bytes);

// An ISO media file whose brands name AVIF (libavif's own test).
bool looks_like_avif(std::string_view bytes);

// Width and height from an AVIF file's boxes, nothing decoded.
std::optional<std::pair<std::uint32_t, std::uint32_t>> avif_size(std::string_view bytes);

// The first image of an AVIF file as 8-bit RGB, or RGBA when it has alpha,
// refused when its pixels would pass `max_pixel_bytes`. Fails with the
// decoder's message.
Result<RawImage> decode_avif(std::string_view bytes, std::uint64_t max_pixel_bytes);

}  // namespace varnel::library
