// Decoded pixels as a Leptonica picture, for the recognizer and for the
// PNG the page code writes: grey (1 channel) as 8 bits, RGB (3) as 32.
#pragma once

#include <memory>

#include "library/image/raw_image.h"

struct Pix;

namespace varnel::ocr {

struct PixFree {
  void operator()(Pix* p) const;
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

// None for other channel counts, an empty image or one too large to hold.
PixPtr pix_of(const library::RawImage& image);

// The 8-bit grey picture Leptonica's luminance conversion makes of
// pix_of(image), to the pixel, without the 32-bit one between.
PixPtr grey_pix_of(const library::RawImage& image);

}  // namespace varnel::ocr
