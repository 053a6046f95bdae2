// Which image format a page's bytes are, by their first bytes alone. Light
// enough for the archive readers, which look at the head of large entries.
#pragma once

#include <optional>
#include <string_view>

namespace varnel::library {

enum class ImageFormat { Jpeg, Png, Gif, Webp, Bmp };

// By the leading bytes; none for anything else.
inline std::optional<ImageFormat> sniff_image(std::string_view b) {
  auto starts = [&](std::string_view m) { return b.substr(0, m.size()) == m; };
  if (starts("\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts("\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::Gif;
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::Webp;
  if (starts("BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

}  // namespace varnel::library
