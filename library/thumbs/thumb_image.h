// Thumbnail rendering: one image fitted into a box and encoded as JPEG.
//
// Only JPEG, PNG, GIF, WebP and BMP are read, told apart by their leading
// bytes and handed to that format's own decoder by name (libvips for the
// first four, GdkPixbuf's BMP loader for the last), so a file named ".jpg"
// that holds SVG, PDF or anything else never reaches another decoder. The
// first use also blocks every other libvips loader in the process. JPEGs
// are shrunk while they are decoded. Any thread, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::library::thumbs {

struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Size&) const = default;
};

// The box rule: scale = min(box.w / w, box.h / h); each side w·scale and
// h·scale rounded to the nearest pixel, at least 1. Small images grow.
Size fit_box(Size image, Size box);

// Baseline JPEG (8-bit RGB, alpha dropped, no metadata) of `bytes` fitted
// into `box`; none when the bytes are not one of the five formats or cannot
// be decoded or encoded. In a helper process once render_in_helpers() was
// called (thumb_helpers.h), else here.
std::optional<std::string> render_jpeg(std::string_view bytes, Size box, int quality = 80);

// The same, always in this process.
std::optional<std::string> render_jpeg_here(std::string_view bytes, Size box, int quality = 80);

}  // namespace varnel::library::thumbs
