/*
 * Encodes a text with libqrencode and writes the dark modules as one SVG path of horizontal bars
 * on a white square. The scale is settled first, in whole pixels per module, and each coordinate
 * in the path is a multiple of it. A null result from the encoder becomes an error chosen by
 * errno.
 */
#include "opds/qr.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace varnel::opds {

namespace {
constexpr int kQuietZone = 4;
constexpr int kMinPixels = 180;

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  // Cleared so that a value left by an earlier call is not taken for the encoder's reason when it
  // returns null.
  errno = 0;
  // Mixed modes give the smallest version; a text holding NUL can only be
  // encoded as bytes.
  const std::string owned(text);
  std::unique_ptr<QRcode, QrFree> code(owned.find('\0') == std::string::npos
                                           ? QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                                           : QRcode_encodeData(static_cast<int>(owned.size()),
                                                               reinterpret_cast<const unsigned char*>(owned.data()), 0,
                                                               QR_ECLEVEL_M));
  if (!code) {
    if (errno == ERANGE) return fail("data too long");
    if (errno == ENOMEM) return fail("out of memory");
    return fail("invalid data");
  }
  const int width = code->width;
  const int modules = width + 2 * kQuietZone;
  // Rounds up: the smallest code is 21 modules wide, 29 with the margins, so the scale is 208 / 29
  // = 7 and the side 203 pixels.
  const int scale = std::max(1, (kMinPixels + modules - 1) / modules);
  const std::string side = std::to_string(modules * scale);
  const std::string s = std::to_string(scale);

  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      side + "\" height=\"" + side + "\" viewBox=\"0 0 " + side + " " + side +
      "\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"" + side + "\" height=\"" + side +
      "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width;) {
      // The lowest bit says dark; the others carry the encoder's own marks.
      if (!(code->data[y * width + x] & 1)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < width && (code->data[y * width + x + run] & 1)) ++run;
      const std::string len = std::to_string(run * scale);
      // One closed bar per run: at scale 7 the seven dark modules at the top left give "M28
      // 28h49v7h-49z".
      svg += "M" + std::to_string((x + kQuietZone) * scale) + " " + std::to_string((y + kQuietZone) * scale) + "h" +
             len + "v" + s + "h-" + len + "z";
      x += run;
    }
  }
  svg += "\"/></svg>\n";
  return svg;
}

}  // namespace varnel::opds
