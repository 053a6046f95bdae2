/*
 * Decodes a page to 8-bit pixels and crops, turns or converts the channels of the result. The
 * pixel operations rely on rows of exactly width × channels bytes with no padding. They build a
 * new image, or hand back the input's pixels when there is nothing to change.
 */
#include "library/image/page_pixels.h"

#include <algorithm>
#include <cstring>

#include "library/image/page_decoders.h"

namespace varnel::library {

namespace {
constexpr std::uint64_t kMaxPixelBytes = 512ull << 20;
}

Result<RawImage> decode_page(std::string_view bytes) {
  // AVIF is not among the formats sniff_image knows, so it is tested only when that finds none.
  // Bytes that are neither go to decode_image, which supplies the error message.
  if (!sniff_image(bytes) && looks_like_avif(bytes)) return decode_avif(bytes, kMaxPixelBytes);
  return decode_image(bytes);
}

RawImage cut(const RawImage& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  if (x == 0 && y == 0 && w == img.width && h == img.height) return img;
  RawImage out;
  out.width = w;
  out.height = h;
  out.channels = img.channels;
  out.format = img.format;
  const std::size_t c = img.channels;
  const std::size_t row = static_cast<std::size_t>(w) * c;
  out.pixels.resize(row * h);
  // Nothing here checks the rectangle against the image. In an RGB image 10 pixels wide, a cut at
  // x = 2, y = 1 starts reading at byte (1 × 10 + 2) × 3 = 36.
  for (std::uint32_t r = 0; r < h; ++r)
    std::memcpy(out.pixels.data() + r * row,
                img.pixels.data() + ((static_cast<std::size_t>(y) + r) * img.width + x) * c, row);
  return out;
}

RawImage turn(RawImage img, int degrees) {
  if (degrees != 90 && degrees != 180 && degrees != 270) return img;
  const std::size_t c = img.channels, w = img.width, h = img.height;
  RawImage out;
  out.format = img.format;
  out.channels = img.channels;
  out.width = static_cast<std::uint32_t>(degrees == 180 ? w : h);
  out.height = static_cast<std::uint32_t>(degrees == 180 ? h : w);
  out.pixels.resize(img.pixels.size());
  const std::size_t ow = out.width;
  // Blocks keep both the rows read and the rows written in the cache.
  constexpr std::size_t kBlock = 64;
  for (std::size_t by = 0; by < h; by += kBlock)
    for (std::size_t bx = 0; bx < w; bx += kBlock)
      for (std::size_t y = by; y < std::min(h, by + kBlock); ++y)
        for (std::size_t x = bx; x < std::min(w, bx + kBlock); ++x) {
          // In an image 3 wide and 2 high, the top left pixel goes to (1, 0) at 90 degrees, (2, 1)
          // at 180 and (0, 2) at 270.
          std::size_t nx, ny;
          if (degrees == 90) {
            nx = h - 1 - y;
            ny = x;
          } else if (degrees == 180) {
            nx = w - 1 - x;
            ny = h - 1 - y;
          } else {
            nx = y;
            ny = w - 1 - x;
          }
          std::memcpy(out.pixels.data() + (ny * ow + nx) * c, img.pixels.data() + (y * w + x) * c, c);
        }
  return out;
}

RawImage with_channels(const RawImage& img, std::uint8_t channels) {
  if (img.channels == channels) return img;
  RawImage out;
  out.width = img.width;
  out.height = img.height;
  out.format = img.format;
  out.channels = channels;
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  out.pixels.resize(n * channels);
  const std::uint8_t* s = img.pixels.data();
  std::uint8_t* d = out.pixels.data();
  const bool src_colour = img.channels >= 3, src_alpha = img.channels == 2 || img.channels == 4;
  const bool dst_colour = channels >= 3, dst_alpha = channels == 2 || channels == 4;
  for (std::size_t i = 0; i < n; ++i, s += img.channels, d += channels) {
    // Alpha is the last channel in both layouts that have it, 2 and 4; a source without it counts
    // as opaque.
    std::uint8_t a = src_alpha ? s[img.channels - 1] : 255;
    if (dst_colour) {
      if (src_colour) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      } else {
        d[0] = d[1] = d[2] = s[0];
      }
    } else {
      // The weights add up to 10000 and the 5000 rounds to nearest, so white stays 255 and pure
      // red becomes 54. The largest sum, 2,555,000, fits easily in 32 bits.
      d[0] =
          src_colour ? static_cast<std::uint8_t>((2126u * s[0] + 7152u * s[1] + 722u * s[2] + 5000u) / 10000u) : s[0];
    }
    if (dst_alpha) d[channels - 1] = a;
  }
  return out;
}

}  // namespace varnel::library
