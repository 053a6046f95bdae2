// Cover thumbnails of comic archives, as the freedesktop thumbnailer draws
// them: the cover decoded straight to the pixel limit, fitted to the asked
// size with its proportions kept, and a logo badge in the bottom-right corner
// from 48 px on the shorter side. Call init() once per process first; the
// functions are then safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quicklook/archive/comic_archive.h"

namespace varnel::quicklook {

struct Size {
  int w = 0;
  int h = 0;
  bool operator==(const Size&) const = default;
};

// The drawing size for a thumbnail of w x h pixels shown within max_w x max_h
// (proportions kept; small pictures are enlarged).
Size fit_context(int w, int h, double max_w, double max_h);

// Where the badge goes in a context of that size (origin bottom left, as the
// drawing geometry is defined), or none below the smallest side.
struct Badge {
  int side = 0;
  int margin = 0;
  int x = 0;
  int y = 0;
  double shadow_dy = 0;  // downwards is negative
  double shadow_blur = 0;
};
std::optional<Badge> badge_for(Size context);

// Starts the image library and allows only the page decoders we read.
bool init(const char* argv0);

// PNG bytes of the thumbnail of the archive's cover for a request of
// max_w x max_h points at `scale` pixels per point, or none on any failure.
// No logo: no badge.
std::optional<std::vector<std::uint8_t>> render_thumbnail(const ComicArchive& archive, double max_w, double max_h,
                                                          double scale,
                                                          const std::optional<std::vector<std::uint8_t>>& logo);

}  // namespace varnel::quicklook
