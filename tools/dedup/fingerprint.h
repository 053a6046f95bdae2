// Page fingerprints: the 64-bit difference hash that groups similar pages,
// and the triangle-filter resize it and the thumbnails use. Written here
// rather than taken from an image library so that the bits depend on
// nothing but the pixels: no colour management, no shrink-on-load.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "library/image/page_image.h"

namespace varnel::dedup {

using library::RawImage;

using library::RawImage;

// Rec. 709 luma of each pixel, (2126 R + 7152 G + 722 B) / 10000 truncated;
// grey stays as it is and alpha is dropped.
RawImage luma(const RawImage& img);

// Resized to exactly w × h (both at least 1) with a triangle filter whose
// support widens with the reduction, vertically first, rounding once at the
// end. Keeps the channel count.
RawImage resize_triangle(const RawImage& img, std::uint32_t w, std::uint32_t h);

// Luma, resized to 9 × 8; bit 8·r + x (bit 0 the lowest) is set when the
// pixel at (x, r) is darker than the one at (x + 1, r).
std::uint64_t difference_hash(const RawImage& img);

// Bits that differ between two hashes.
inline int hash_distance(std::uint64_t a, std::uint64_t b) { return __builtin_popcountll(a ^ b); }

}  // namespace varnel::dedup
