// The pairing code: a text drawn as a QR code in an SVG document.
//
// Error correction level M, the smallest version that holds the text, a
// quiet zone of four modules, and modules of the smallest whole pixel side
// that makes the picture at least 180 pixels wide. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/result.h"

namespace varnel::opds {

// Fails "data too long" when the text does not fit the largest code.
Result<std::string> qr_svg(std::string_view text);

}  // namespace varnel::opds
