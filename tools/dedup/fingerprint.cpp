/*
 * Reduces an image to a 64-bit hash by taking its luma, shrinking that to a tiny grid and
 * comparing horizontal neighbours. The resize works out once per axis which input samples feed
 * each output sample and with what weight, then applies those lists in a vertical and a horizontal
 * pass. No state is kept between calls. Hashes are comparable only when made by the same
 * arithmetic, so a change to the weights or the rounding makes new hashes disagree with older
 * ones.
 */
#include "tools/dedup/fingerprint.h"

#include <algorithm>
#include <cmath>

namespace varnel::dedup {

using library::RawImage;

namespace {

// One output sample: the first input index and its normalised weights.
struct Taps {
  // weights[k] belongs to input sample first + k. The list is never empty and its weights add up
  // to 1, apart from float rounding.
  std::size_t first = 0;
  std::vector<float> weights;
};

// The taps of every output sample for a resize of `in` samples to `out`.
std::vector<Taps> triangle_taps(std::uint32_t in, std::uint32_t out) {
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  const float scale = std::max(ratio, 1.0f);  // the kernel widens only when reducing
  const float support = scale;
  std::vector<Taps> taps(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    // Sample centres lie at index + 0.5, hence the 0.5 taken off again below. Reducing 18 samples
    // to 9 gives ratio 2; for output 0 the centre is 1, the range -1 to 3 is clipped to 0 to 3,
    // and the raw weights 0.75, 0.75, 0.25 become 3/7, 3/7, 1/7.
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(centre - support));
    auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    // The clamps keep the range inside the input and at least one sample long. They need in to be
    // at least 1, or the bounds would cross.
    left = std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(in) - 1);
    right = std::clamp<std::int64_t>(right, left + 1, static_cast<std::int64_t>(in));
    Taps& t = taps[o];
    t.first = static_cast<std::size_t>(left);
    float sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const float d = std::fabs((static_cast<float>(i) - (centre - 0.5f)) / scale);
      const float w = d < 1.0f ? 1.0f - d : 0.0f;
      t.weights.push_back(w);
      sum += w;
    }
    // Dividing by the sum keeps brightness even at the borders, where part of the kernel is cut
    // off.
    if (sum > 0)
      for (float& w : t.weights) w /= sum;
    else
      t.weights.assign(t.weights.size(), 1.0f / static_cast<float>(t.weights.size()));
  }
  return taps;
}

}  // namespace

RawImage luma(const RawImage& img) {
  RawImage out;
  out.width = img.width;
  out.height = img.height;
  out.channels = 1;
  out.format = img.format;
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  out.pixels.resize(n);
  const std::size_t c = img.channels;
  const std::uint8_t* s = img.pixels.data();
  // The three weights add up to 10000, so white stays 255, while pure red gives 2126 * 255 / 10000
  // = 54. Images with one or two channels use the first sample, and the step of c skips any alpha.
  for (std::size_t i = 0; i < n; ++i, s += c)
    out.pixels[i] = c >= 3 ? static_cast<std::uint8_t>((2126u * s[0] + 7152u * s[1] + 722u * s[2]) / 10000u) : s[0];
  return out;
}

RawImage resize_triangle(const RawImage& img, std::uint32_t w, std::uint32_t h) {
  const std::size_t c = img.channels, iw = img.width;
  const auto rows = triangle_taps(img.height, h);
  const auto cols = triangle_taps(img.width, w);
  // Vertical pass into floats: h rows of the full width.
  std::vector<float> mid(static_cast<std::size_t>(h) * iw * c, 0.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    float* dst = mid.data() + static_cast<std::size_t>(y) * iw * c;
    const Taps& t = rows[y];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const float wgt = t.weights[k];
      if (wgt == 0.0f) continue;
      const std::uint8_t* src = img.pixels.data() + (t.first + k) * iw * c;
      for (std::size_t i = 0; i < iw * c; ++i) dst[i] += wgt * static_cast<float>(src[i]);
    }
  }
  RawImage out;
  out.width = w;
  out.height = h;
  out.channels = img.channels;
  out.format = img.format;
  out.pixels.resize(static_cast<std::size_t>(w) * h * c);
  for (std::uint32_t y = 0; y < h; ++y) {
    const float* src = mid.data() + static_cast<std::size_t>(y) * iw * c;
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * w * c;
    for (std::uint32_t x = 0; x < w; ++x) {
      const Taps& t = cols[x];
      for (std::size_t ch = 0; ch < c; ++ch) {
        float v = 0;
        for (std::size_t k = 0; k < t.weights.size(); ++k) v += t.weights[k] * src[(t.first + k) * c + ch];
        // Float error can carry a sum slightly past 255, and the clamp keeps the cast in range.
        dst[x * c + ch] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

// Nine columns give eight comparisons per row, 64 bits in all. Bit 10, for example, is row 1, x =
// 2, and compares samples 11 and 12. Equal neighbours leave the bit clear, so a page of one flat
// tone hashes to 0.
std::uint64_t difference_hash(const RawImage& img) {
  const RawImage small = resize_triangle(luma(img), 9, 8);
  std::uint64_t bits = 0;
  for (std::uint32_t r = 0; r < 8; ++r)
    for (std::uint32_t x = 0; x < 8; ++x)
      if (small.pixels[r * 9 + x] < small.pixels[r * 9 + x + 1]) bits |= std::uint64_t{1} << (8 * r + x);
  return bits;
}

}  // namespace varnel::dedup
