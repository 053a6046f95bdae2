/*
 * Computes matrix products in 8-bit and float arithmetic, layer normalization and a gated mix of
 * two vectors. On the 8-bit route prepare_a turns floats into bytes shifted up by 127,
 * intgemm_affine multiplies them with signed weights and scales the sums back to floats, and
 * prepare_bias supplies the bias that cancels the shift. prepare_a and intgemm_affine choose a
 * scalar or an AVX2 version through one process-wide setting, and the two versions are meant to be
 * interchangeable, so a change to one must be mirrored in the other. Matrices are flat arrays, row
 * after row, and a length that does not fit its dimensions ends in stop.
 */
#include "pemlox/ops.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <string>

#include "pemlox/stop.h"

namespace varnel::pemlox::ops {
namespace {

std::atomic<Path> g_path{avx2_available() ? Path::Avx2 : Path::Scalar};

void check(bool ok, const char* message) {
  if (!ok) stop(message);
}

// A product is at most 255 × 128 = 32640 in size, so sums of up to 65793 terms fit in 32 bits.
std::int32_t dot_scalar(const std::uint8_t* a, const std::int8_t* b, std::size_t k) {
  std::int32_t p = 0;
  for (std::size_t t = 0; t < k; ++t) p += std::int32_t(a[t]) * std::int32_t(b[t]);
  return p;
}

// Row j of b holds the k weights of output column j, so both operands are read sequentially.
void gemm_scalar(const std::uint8_t* a, std::size_t m, std::size_t k, const std::int8_t* b, std::size_t n,
                 std::int32_t* out) {
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < n; ++j) out[i * n + j] = dot_scalar(a + i * k, b + j * k, k);
}

// Folds eight lanes to four, two and one: 0x4E swaps the 64-bit halves and 0xB1 swaps neighbours.
// Lanes 1 to 8 become 6, 8, 10, 12, then 16, 20, 16, 20, then 36.
__attribute__((target("avx2"))) inline std::int32_t hsum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

// Activations are widened once per call; weight rows 16 bytes at a time, two
// rows against four activation rows, with _mm256_madd_epi16 adding the exact
// 16-bit products pairwise into 32-bit lanes.
__attribute__((target("avx2"))) void gemm_avx2(const std::uint8_t* a, std::size_t m, std::size_t k,
                                               const std::int8_t* b, std::size_t n, std::int32_t* out) {
  // The vector loops cover the largest multiple of 16 and the tail macro the rest: with k = 100,
  // 96 columns are vectorized and 4 are summed by dot_scalar. Rows of wide are therefore kv apart,
  // not k.
  const std::size_t kv = k / 16 * 16;
  std::vector<std::int16_t> wide(m * kv);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t t = 0; t < kv; t += 16) {
      __m256i w = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i * k + t)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide.data() + i * kv + t), w);
    }
#define arow(i, t) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide.data() + (i)*kv + (t)))
// Weights are signed and so are sign-extended, while activations are zero-extended. A pair such as
// 2 × 254 × 127 = 64516 would not fit a signed 16-bit lane but does fit the 32-bit lane it is
// added into.
#define brow(j, t) _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + (j)*k + (t))))
#define tail(i, j) dot_scalar(a + (i)*k + kv, b + (j)*k + kv, k - kv)
  // Rows that do not fill a block of four (a single decoding step is one
  // row) take four weight rows at a time instead.
  const std::size_t m4 = m / 4 * 4;
  // With m = 6, rows 4 and 5 run here and rows 0 to 3 in the loops further down, so each output
  // entry is written once.
  for (std::size_t i = m4; i < m; ++i) {
    const std::int16_t* x0 = wide.data() + i * kv;
    std::size_t jj = 0;
    for (; jj + 4 <= n; jj += 4) {
      __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
      for (std::size_t t = 0; t < kv; t += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + t));
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(x, brow(jj, t)));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(x, brow(jj + 1, t)));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(x, brow(jj + 2, t)));
        s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(x, brow(jj + 3, t)));
      }
      // The four sums at once: pairwise within lanes, then the two halves.
      const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
      // Each half of h holds partial sums of s0 to s3 in that order, so adding the halves leaves
      // the total for weight row jj + c in sums[c].
      alignas(16) std::int32_t sums[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(sums),
                      _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)));
      for (int c = 0; c < 4; ++c) out[i * n + jj + c] = sums[c] + (kv < k ? tail(i, jj + c) : 0);
    }
    for (; jj < n; ++jj) {
      __m256i s0 = _mm256_setzero_si256();
      for (std::size_t t = 0; t < kv; t += 16) s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(arow(i, t), brow(jj, t)));
      out[i * n + jj] = hsum(s0) + tail(i, jj);
    }
  }
  std::size_t j = 0;
  // Eight accumulators, two weight rows and one activation register take 11 of the 16 vector
  // registers, so the sums can stay in registers.
  for (; j + 2 <= n; j += 2) {
    std::size_t i = 0;
    for (; i + 4 <= m4; i += 4) {
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, c0 = a0, c1 = a0, c2 = a0, c3 = a0;
      const std::int16_t* w0 = wide.data() + i * kv;
      for (std::size_t t = 0; t < kv; t += 16) {
        const __m256i b0 = brow(j, t), b1 = brow(j + 1, t);
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w0 + t));
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(x, b0));
        c0 = _mm256_add_epi32(c0, _mm256_madd_epi16(x, b1));
        x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w0 + kv + t));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(x, b0));
        c1 = _mm256_add_epi32(c1, _mm256_madd_epi16(x, b1));
        x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w0 + 2 * kv + t));
        a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(x, b0));
        c2 = _mm256_add_epi32(c2, _mm256_madd_epi16(x, b1));
        x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w0 + 3 * kv + t));
        a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(x, b0));
        c3 = _mm256_add_epi32(c3, _mm256_madd_epi16(x, b1));
      }
      const __m256i acc[2][4] = {{a0, a1, a2, a3}, {c0, c1, c2, c3}};
      // acc[c][r] belongs to weight row j + c and activation row i + r.
      for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 4; ++r) out[(i + r) * n + j + c] = hsum(acc[c][r]) + (kv < k ? tail(i + r, j + c) : 0);
    }
  }
  // Runs once, for the last weight row, when n is odd; the rows from m4 on already have their
  // result for it.
  for (; j < n; ++j)
    for (std::size_t i = 0; i < m4; ++i) {
      __m256i s0 = _mm256_setzero_si256();
      for (std::size_t t = 0; t < kv; t += 16) s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(arow(i, t), brow(j, t)));
      out[i * n + j] = hsum(s0) + tail(i, j);
    }
#undef arow
#undef brow
#undef tail
}

}  // namespace

bool avx2_available() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Relaxed order is enough because the setting guards no other data.
Path active_path() { return g_path.load(std::memory_order_relaxed); }

// Returns the previous path so that a test can restore it. A request for AVX2 on a processor
// without it becomes Scalar, since the instructions would fault there.
Path set_path_for_testing(Path p) {
  if (p == Path::Avx2 && !avx2_available()) p = Path::Scalar;
  return g_path.exchange(p);
}

namespace {

// With qa = 10, an input of 0.25 gives 2.5, rounds to 2 and is stored as 129; an input of -20
// gives -200, is clamped to -127 and stored as 0.
void prepare_a_scalar(const float* x, std::size_t n, float qa, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    float v = x[i] * qa;
    // NaN would pass both clamp comparisons and make the integer conversion undefined. It is
    // stored as 127, the byte that stands for zero.
    if (std::isnan(v)) {
      out[i] = 127;
      continue;
    }
    // Clamping to integers first changes nothing of the rounding; adding and
    // taking away 1.5 × 2^23 rounds to the nearest integer, halves to even.
    v = v < -127.0f ? -127.0f : v > 127.0f ? 127.0f : v;
    // Floats of this size are 1 apart, so 2.5 + 12582912 becomes 12582914 and the subtraction
    // leaves 2. Compiler options that allow reordering of float arithmetic could cancel the two
    // steps and lose the rounding.
    const float shifted = v + 12582912.0f;
    const float r = shifted - 12582912.0f;
    out[i] = static_cast<std::uint8_t>(static_cast<int>(r) + 127);
  }
}

// Eight values at a time: the same product, clamp and rounding (the
// processor's nearest-even), NaN lanes set to zero first.
__attribute__((target("avx2"))) void prepare_a_avx2(const float* x, std::size_t n, float qa, std::uint8_t* out) {
  const __m256 q = _mm256_set1_ps(qa), lo = _mm256_set1_ps(-127.0f), hi = _mm256_set1_ps(127.0f);
  const __m256i shift = _mm256_set1_epi32(127);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_mul_ps(_mm256_loadu_ps(x + i), q);
    // A value compares as unordered with itself only when it is NaN.
    const __m256 nan = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
    v = _mm256_andnot_ps(nan, v);
    v = _mm256_min_ps(_mm256_max_ps(v, lo), hi);
    v = _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256i u = _mm256_add_epi32(_mm256_cvtps_epi32(v), shift);  // 0 … 254
    // Packing the two 128-bit halves keeps the eight values in order; a 256-bit pack would work
    // within each half and interleave them. Values from 0 to 254 pass both packs without
    // saturating.
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(w, w));
  }
  // The last zero to seven values take the scalar route, which must round and clamp alike, or a
  // result would depend on its position in the input.
  prepare_a_scalar(x + i, n - i, qa, out + i);
}

}  // namespace

std::vector<std::uint8_t> prepare_a(std::span<const float> x, float qa) {
  std::vector<std::uint8_t> out(x.size());
  if (active_path() == Path::Avx2)
    prepare_a_avx2(x.data(), x.size(), qa, out.data());
  else
    prepare_a_scalar(x.data(), x.size(), qa, out.data());
  return out;
}

std::int64_t byte_sum(std::span<const std::int8_t> row) {
  std::int64_t s = 0;
  for (auto v : row) s += v;
  return s;
}

// The shift by 127 adds 127 × sum to every product, and this term takes it away. For weights 2 and
// -1 (sum 1) and activations 3 and 4, the stored bytes 130 and 131 give 260 - 131 = 129; less 127
// that is 2, the same as 3 × 2 - 4.
float prepared_bias_entry(std::int64_t sum, float bias, float unquant) {
  const float corr = unquant * -127.0f;
  const float s = static_cast<float>(sum) * corr;
  return s + bias;
}

std::vector<float> prepare_bias(std::span<const std::int8_t> b, std::size_t n, std::size_t k,
                                std::span<const float> bias, float unquant) {
  check(b.size() == n * k, "B length must be n * k");
  check(bias.size() == n, "raw_bias length must be n");
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) out[j] = prepared_bias_entry(byte_sum(b.subspan(j * k, k)), bias[j], unquant);
  return out;
}

// unquant must be the factor the bias was prepared with, or the shift does not cancel. With m or n
// zero the result is empty.
std::vector<float> intgemm_affine(std::span<const std::uint8_t> a, std::size_t m, std::size_t k,
                                  std::span<const std::int8_t> b, std::size_t n, float unquant,
                                  std::span<const float> prepared_bias) {
  check(a.size() == m * k, "A length must be m * k");
  check(b.size() == n * k, "B length must be n * k");
  check(prepared_bias.size() == n, "bias length must be n");
  std::vector<std::int32_t> acc(m * n);
  if (m && n) {
    if (active_path() == Path::Avx2)
      gemm_avx2(a.data(), m, k, b.data(), n, acc.data());
    else
      gemm_scalar(a.data(), m, k, b.data(), n, acc.data());
  }
  std::vector<float> out(m * n);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      // The sums are exact integers up to here; the conversion to float starts to round beyond
      // 2^24.
      const float p = static_cast<float>(acc[i * n + j]) * unquant;
      out[i * n + j] = p + prepared_bias[j];
    }
  return out;
}

// Here w has k rows of n, the transpose of the layout intgemm_affine takes. The inputs must not
// view out, which is cleared before they are read.
void affine_f32_into(std::span<const float> x, std::size_t m, std::size_t k, std::span<const float> w, std::size_t n,
                     std::span<const float> bias, std::vector<float>& out) {
  check(x.size() == m * k, "x length must be m * k");
  check(w.size() == k * n, "w length must be k * n");
  check(bias.size() == n, "bias length must be n");
  // Clearing first makes resize zero every entry; resize alone would keep old values, and the
  // loops add to what is there. The capacity is reused between calls.
  out.clear();
  out.resize(m * n, 0.0f);
  for (std::size_t i = 0; i < m; ++i) {
    float* o = out.data() + i * n;
    for (std::size_t t = 0; t < k; ++t) {
      const float xv = x[i * k + t];
      const float* wr = w.data() + t * n;
      // Independent per column, so the compiler may run this four or eight wide.
      for (std::size_t j = 0; j < n; ++j) {
        const float p = wr[j] * xv;
        o[j] = p + o[j];
      }
    }
    // The bias comes last; float sums depend on their order, so adding it earlier could change the
    // low bits.
    for (std::size_t j = 0; j < n; ++j) o[j] = bias[j] + o[j];
  }
}

// wemb has one row of dim values per vocabulary entry, and each score is the dot product with that
// row plus its bias. As above, the inputs must not view out.
void project_f32_into(std::span<const float> h, std::size_t m, std::size_t dim, std::span<const float> wemb,
                      std::size_t vocab, std::span<const float> bias, std::vector<float>& out) {
  check(h.size() == m * dim, "h length must be m * dim");
  check(wemb.size() == vocab * dim, "wemb length must be vocab * dim");
  check(bias.size() == vocab, "bias length must be vocab");
  out.clear();
  out.resize(m * vocab, 0.0f);
  for (std::size_t i = 0; i < m; ++i) {
    const float* hr = h.data() + i * dim;
    std::size_t v = 0;
    // Four vocabulary rows at a time, each summed in component order.
    for (; v + 4 <= vocab; v += 4) {
      const float* w0 = wemb.data() + v * dim;
      float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (std::size_t t = 0; t < dim; ++t) {
        const float x = hr[t];
        s0 += x * w0[t];
        s1 += x * w0[dim + t];
        s2 += x * w0[2 * dim + t];
        s3 += x * w0[3 * dim + t];
      }
      float* o = out.data() + i * vocab + v;
      o[0] = s0 + bias[v];
      o[1] = s1 + bias[v + 1];
      o[2] = s2 + bias[v + 2];
      o[3] = s3 + bias[v + 3];
    }
    // Takes the rows left over from the blocks of four: with vocab = 10, entries 8 and 9. Each sum
    // runs in the same component order as in the blocks.
    for (; v < vocab; ++v) {
      const float* wr = wemb.data() + v * dim;
      float s = 0;
      for (std::size_t t = 0; t < dim; ++t) s += hr[t] * wr[t];
      out[i * vocab + v] = s + bias[v];
    }
  }
}

// Shifts and scales each row by its own mean and deviation, then applies gamma and, when given,
// beta. A gamma or beta of length 1 serves all columns. With eps 0, gamma 1 and no beta, the row
// 1, 3 has mean 2 and deviation 1 and becomes -1, 1.
std::vector<float> layer_normalization(std::span<const float> x, std::span<const float> gamma,
                                       std::optional<std::span<const float>> beta, float eps, std::size_t rows,
                                       std::size_t cols) {
  check(x.size() == rows * cols, "input length must be rows * cols");
  if (gamma.size() != cols && gamma.size() != 1)
    stop("gamma must be `cols` or 1 long, got " + std::to_string(gamma.size()));
  if (beta && beta->size() != cols && beta->size() != 1)
    stop("beta must be `cols` or 1 long, got " + std::to_string(beta->size()));
  std::vector<float> out(rows * cols);
  const float fc = static_cast<float>(cols);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* xr = x.data() + r * cols;
    float sum = 0;
    for (std::size_t c = 0; c < cols; ++c) sum += xr[c];
    const float mean = sum / fc;
    float sq = 0;
    for (std::size_t c = 0; c < cols; ++c) {
      const float d = xr[c] - mean;
      sq += d * d;
    }
    // The variance divides by cols, not cols - 1. A positive eps keeps a row of equal values from
    // dividing zero by zero.
    const float d = std::sqrt(sq / fc + eps);
    for (std::size_t c = 0; c < cols; ++c) {
      const float g = gamma.size() == 1 ? gamma[0] : gamma[c];
      float y = (xr[c] - mean) / d * g;
      if (beta) y += beta->size() == 1 ? (*beta)[0] : (*beta)[c];
      out[r * cols + c] = y;
    }
  }
  return out;
}

// The sigmoid of g sets the share of a, and b gets the rest: with g = 0, a = 4 and b = 2 the
// result is 3. A large positive g favours a, a large negative one b.
std::vector<float> highway(std::span<const float> a, std::span<const float> b, std::span<const float> g) {
  if (a.size() != b.size() || a.size() != g.size())
    stop("highway inputs must be equal length: " + std::to_string(a.size()) + ", " + std::to_string(b.size()) + ", " +
         std::to_string(g.size()));
  std::vector<float> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float s = 1.0f / (1.0f + std::exp(-g[i]));
    out[i] = (1.0f - s) * b[i] + s * a[i];
  }
  return out;
}

}  // namespace varnel::pemlox::ops
