/*
 * Copies decoded pixels into Leptonica pictures, owned through PixPtr so that they are released
 * automatically. One path keeps the channels, the other reduces colour to a single luminance byte.
 * Both return null for unsupported channel counts, empty images or a failed allocation, and both
 * expect tightly packed source rows.
 */
#include "translate/ocr/pix.h"

#include <allheaders.h>

#include <cstddef>
#include <cstdint>

namespace varnel::ocr {

// pixDestroy takes the pointer's address and clears it; here that is only the local copy.
void PixFree::operator()(Pix* p) const { pixDestroy(&p); }

PixPtr pix_of(const library::RawImage& image) {
  if ((image.channels != 1 && image.channels != 3) || image.width == 0 || image.height == 0) return nullptr;
  PixPtr pix(
      pixCreate(static_cast<l_int32>(image.width), static_cast<l_int32>(image.height), image.channels == 1 ? 8 : 32));
  if (!pix) return nullptr;
  if (image.channels == 3) pixSetSpp(pix.get(), 3);
  const std::uint8_t* src = image.pixels.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Rows are whole 32-bit words, so each start comes from the words per line, not from the
    // width.
    l_uint32* row = pixGetData(pix.get()) + static_cast<std::size_t>(y) * pixGetWpl(pix.get());
    for (std::uint32_t x = 0; x < image.width; ++x, src += image.channels) {
      if (image.channels == 1)
        SET_DATA_BYTE(row, x, src[0]);
      else
        composeRGBPixel(src[0], src[1], src[2], row + x);
    }
  }
  return pix;
}

PixPtr grey_pix_of(const library::RawImage& image) {
  if ((image.channels != 1 && image.channels != 3) || image.width == 0 || image.height == 0) return nullptr;
  PixPtr pix(pixCreate(static_cast<l_int32>(image.width), static_cast<l_int32>(image.height), 8));
  if (!pix) return nullptr;
  const std::uint8_t* src = image.pixels.data();
  const l_int32 wpl = pixGetWpl(pix.get());
  // Leptonica's weights and rounding, in the same float steps.
  const l_float32 rw = L_RED_WEIGHT, gw = L_GREEN_WEIGHT, bw = L_BLUE_WEIGHT;
  if (image.channels == 1) {
    // Four pixels a word, the first in its high byte as Leptonica keeps them.
    for (std::uint32_t y = 0; y < image.height; ++y, src += image.width) {
      l_uint32* row = pixGetData(pix.get()) + static_cast<std::size_t>(y) * wpl;
      std::uint32_t x = 0;
      for (; x + 4 <= image.width; x += 4)
        row[x / 4] = l_uint32{src[x]} << 24 | l_uint32{src[x + 1]} << 16 | l_uint32{src[x + 2]} << 8 | src[x + 3];
      // The last one to three pixels that do not fill a word: at width 10, the loop above packs 0
      // to 7 and this one sets 8 and 9.
      for (; x < image.width; ++x) SET_DATA_BYTE(row, x, src[x]);
    }
    return pix;
  }
  for (std::uint32_t y = 0; y < image.height; ++y) {
    l_uint32* row = pixGetData(pix.get()) + static_cast<std::size_t>(y) * wpl;
    for (std::uint32_t x = 0; x < image.width; ++x, src += image.channels) {
      const l_float32 sum =
          rw * static_cast<l_int32>(src[0]) + gw * static_cast<l_int32>(src[1]) + bw * static_cast<l_int32>(src[2]);
      // Adding 0.5 before the truncating cast rounds to nearest: 100.4 gives 100 and 100.6 gives
      // 101.
      SET_DATA_BYTE(row, x, static_cast<l_int32>(sum + 0.5));
    }
  }
  return pix;
}

}  // namespace varnel::ocr
