/*
 * Suggests how much blank margin to cut from each side of a page. trim_impl reads the requested
 * pages one by one and then measures them in parallel. measure_trim gets grey pixels, from a
 * shrunken JPEG decode where possible and a full decode otherwise, scales them to a small box,
 * takes the border tone from the outermost pixels and walks inwards from each side until it meets
 * content. A page that can't be judged gets four zeros, meaning no trim, and not an error.
 */
#include "page_edit/trim.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>

#include "base/gobject.h"
#include "library/image/page_decoders.h"
#include "library/image/page_pixels.h"
#include "library/pages/pages.h"
#include "library/thumbs/thumb_image.h"
#include "library/util/worker_pool.h"
#include "page_edit/unit.h"

namespace varnel::page_edit {

using library::cut;
using library::decode_page;
using library::RawImage;
using library::with_channels;

namespace {

constexpr std::uint32_t kBox = 600;

// Grey pixels resampled to `w` × `h`: each output pixel averages the source
// area it covers (at least one source pixel).
std::vector<std::uint8_t> resample(const RawImage& grey, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
  const double sx = static_cast<double>(grey.width) / w, sy = static_cast<double>(grey.height) / h;
  for (std::uint32_t y = 0; y < h; ++y) {
    auto y0 = static_cast<std::uint32_t>(y * sy);
    auto y1 = std::max(y0 + 1, std::min(grey.height, static_cast<std::uint32_t>(std::ceil((y + 1) * sy))));
    for (std::uint32_t x = 0; x < w; ++x) {
      auto x0 = static_cast<std::uint32_t>(x * sx);
      auto x1 = std::max(x0 + 1, std::min(grey.width, static_cast<std::uint32_t>(std::ceil((x + 1) * sx))));
      std::uint64_t sum = 0;
      for (std::uint32_t yy = y0; yy < y1; ++yy) {
        const std::uint8_t* row = grey.pixels.data() + static_cast<std::size_t>(yy) * grey.width;
        for (std::uint32_t xx = x0; xx < x1; ++xx) sum += row[xx];
      }
      // Half the area is added before dividing to round to nearest: a sum of 10 over 4 pixels
      // gives 3, not 2.
      out[static_cast<std::size_t>(y) * w + x] =
          static_cast<std::uint8_t>((sum + (x1 - x0) * (y1 - y0) / 2) / ((x1 - x0) * (y1 - y0)));
    }
  }
  return out;
}

// A JPEG in grey, shrunk by its decoder (1/2, 1/4 or 1/8) as far as the
// measured area stays at least as large as its 600-pixel box; none for
// other formats or when it does not decode that way.
std::optional<RawImage> shrunk_jpeg_grey(std::string_view bytes, std::optional<Half> half) {
  if (library::sniff_image(bytes) != library::ImageFormat::Jpeg) return std::nullopt;
  auto full = library::image_dims(bytes);
  if (!full || full->first == 0 || full->second == 0) return std::nullopt;
  // The width of the part to be measured, because a half needs more source detail than the whole
  // page to fill the same box.
  const std::uint32_t w = half ? (*half == Half::Left ? full->first / 2 : full->first - full->first / 2) : full->first;
  const auto box = library::thumbs::fit_box({std::max<std::uint32_t>(w, 1), full->second}, {kBox, kBox});
  int shrink = 1;
  // Tried from the strongest shrink down, and the first that fits wins. With a 2400 × 3600 page
  // and a box of 400 × 600, 8 would give 300 × 450, which is too small, while 4 gives 600 × 900
  // and is taken. The full width must keep at least two columns so that it can still be halved.
  for (int s : {8, 4, 2})
    if (w / s >= box.w && full->second / s >= box.h && full->first / s >= 2) {
      shrink = s;
      break;
    }
  if (shrink == 1) return std::nullopt;
  library::init_decoders();
  VipsImage *raw = nullptr, *grey_raw = nullptr, *u8_raw = nullptr;
  // A truncated file is made to fail here, so the caller falls back to the full decode. Each
  // result pointer is wrapped right after its call, so every early return releases the images.
  bool ok = vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &raw, "shrink", shrink, "fail_on",
                                 VIPS_FAIL_ON_TRUNCATED, nullptr) == 0;
  base::GObjectPtr<VipsImage> img(raw);
  ok = ok && vips_colourspace(img.get(), &grey_raw, VIPS_INTERPRETATION_B_W, nullptr) == 0;
  base::GObjectPtr<VipsImage> grey(grey_raw);
  ok = ok && vips_cast_uchar(grey.get(), &u8_raw, nullptr) == 0;
  base::GObjectPtr<VipsImage> u8(u8_raw);
  if (!ok || vips_image_get_bands(u8.get()) != 1) {
    vips_error_clear();
    return std::nullopt;
  }
  std::size_t len = 0;
  // libvips works lazily, so much of the decoding happens in this call and a damaged file may only
  // show up now, as a null result.
  void* mem = vips_image_write_to_memory(u8.get(), &len);
  RawImage out;
  out.width = static_cast<std::uint32_t>(vips_image_get_width(u8.get()));
  out.height = static_cast<std::uint32_t>(vips_image_get_height(u8.get()));
  out.channels = 1;
  if (!mem || len != static_cast<std::size_t>(out.width) * out.height) {
    g_free(mem);
    vips_error_clear();
    return std::nullopt;
  }
  out.pixels.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + len);
  g_free(mem);
  return out;
}

}  // namespace

std::array<float, 4> measure_trim(std::string_view bytes, std::optional<Half> half) {
  const std::array<float, 4> none{0, 0, 0, 0};
  RawImage img;
  if (auto small = shrunk_jpeg_grey(bytes, half)) {
    img = std::move(*small);
  } else {
    auto decoded = decode_page(bytes);
    if (!decoded || decoded->width == 0 || decoded->height == 0) return none;
    img = std::move(*decoded);
  }
  if (half) {
    const std::uint32_t left = img.width / 2;
    // Halved after any shrinking, so the middle is taken from the width in hand and not from the
    // original one.
    img = *half == Half::Left ? cut(img, 0, 0, left, img.height) : cut(img, left, 0, img.width - left, img.height);
    if (img.width == 0) return none;
  }
  img = with_channels(img, 1);
  const auto size = library::thumbs::fit_box({img.width, img.height}, {kBox, kBox});
  const std::uint32_t W = size.w, H = size.h;
  if (W < 8 || H < 8) return none;
  const auto px = resample(img, W, H);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return px[static_cast<std::size_t>(y) * W + x]; };

  std::vector<std::uint8_t> border;
  border.reserve(2 * W + 2 * H);
  for (std::uint32_t x = 0; x < W; ++x) border.push_back(at(x, 0)), border.push_back(at(x, H - 1));
  for (std::uint32_t y = 0; y < H; ++y) border.push_back(at(0, y)), border.push_back(at(W - 1, y));
  // The median of the edge pixels is the border tone, so artwork that touches less than half of
  // the edge doesn't shift it. Corner pixels are counted twice.
  std::sort(border.begin(), border.end());
  const int b = border[border.size() / 2];
  // Only a near-black or near-white border counts as margin; a mid-grey one suggests that artwork
  // runs to the edge.
  if (b >= 60 && b <= 194) return none;

  auto differs = [&](std::uint8_t v) { return std::abs(static_cast<int>(v) - b) > 40; };
  auto content_row = [&](std::uint32_t y) {
    std::uint32_t n = 0;
    for (std::uint32_t x = 0; x < W; ++x) n += differs(at(x, y));
    // More than 0.5 % of the line has to differ, so specks are passed over: in a row 600 wide, 3
    // differing pixels are still blank and 4 are content.
    return n > 0.005 * W;
  };
  auto content_col = [&](std::uint32_t x) {
    std::uint32_t n = 0;
    for (std::uint32_t y = 0; y < H; ++y) n += differs(at(x, y));
    return n > 0.005 * H;
  };
  std::uint32_t top = 0;
  while (top < H && !content_row(top)) ++top;
  // No row has content, so the page is blank and nothing is trimmed. Past this point a content row
  // exists, which the search from the bottom will meet.
  if (top == H) return none;
  std::uint32_t bottom = 0;
  while (bottom < H && !content_row(H - 1 - bottom)) ++bottom;
  std::uint32_t left = 0;
  while (left < W && !content_col(left)) ++left;
  // Possible even though a row had content: a thin horizontal line adds just a pixel or so to each
  // column, too few to count. The sides are then left uncut.
  if (left == W) left = 0;
  std::uint32_t right = 0;
  while (right < W && !content_col(W - 1 - right)) ++right;
  if (right == W) right = 0;

  auto frac = [](std::uint32_t n, std::uint32_t side) {
    // Keeps 1 % of the side as a margin and cuts at most a quarter: 60 of 600 gives 0.09, 3 of 600
    // gives 0, and 200 of 600 is capped at 0.25. Opposite cuts together leave at least half of the
    // side.
    return std::clamp(static_cast<float>(n) / static_cast<float>(side) - 0.01f, 0.0f, 0.25f);
  };
  // Left, top, right, bottom: the order that Crop uses, as fractions of the half when one was
  // given.
  return {frac(left, W), frac(top, H), frac(right, W), frac(bottom, H)};
}

Result<std::vector<std::array<float, 4>>> trim_impl(const std::filesystem::path& series,
                                                    const std::vector<std::uint64_t>& indices,
                                                    const std::vector<TrimItem>& items) {
  auto unit = collect_unit(series, indices);
  if (!unit) return fail(unit.error());
  Sources sources;
  // Holds the bytes of all requested pages at once, so memory grows with the number of items.
  // Reading finishes on this thread before the workers start, so they don't touch `sources`.
  std::vector<std::pair<std::string, std::optional<Half>>> work;
  for (const auto& item : items) {
    if (item.id >= unit->pages.size()) return fail("Invalid page");
    std::optional<Half> half;
    // Any other text leaves the half unset, and the whole page is measured.
    if (item.half == "left") half = Half::Left;
    if (item.half == "right") half = Half::Right;
    auto bytes = sources.read(unit->pages[static_cast<std::size_t>(item.id)]);
    if (!bytes) return fail(bytes.error());
    work.emplace_back(std::move(*bytes), half);
  }
  // Sized beforehand so that each worker writes only its own slot; no lock is needed, and the
  // results keep the order of `items`.
  std::vector<std::array<float, 4>> out(work.size());
  auto ran = library::for_each_parallel(work.size(), library::scan_worker_count(),
                                        [&](std::size_t i) { out[i] = measure_trim(work[i].first, work[i].second); });
  if (!ran) return fail(ran.error());
  return out;
}

}  // namespace varnel::page_edit
