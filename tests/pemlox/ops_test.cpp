/*
 * Checks the numeric kernels against slow reference loops in double or 64-bit integer arithmetic,
 * and against small cases worked out by hand. The integer path runs in call order: prepare_a turns
 * floats into unsigned bytes, prepare_bias folds the matching correction into the bias, and
 * intgemm_affine multiplies and adds that bias. The tests of the integer path that compare
 * implementations run under both Scalar and Avx2, switched through a process-wide setting that
 * PathGuard puts back. Random inputs come from fixed seeds, so a failure repeats. The last test
 * covers the length checks, which throw Stop with an exact message.
 */
#include "pemlox/ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "pemlox/stop.h"

namespace varnel::pemlox::ops {
namespace {

// Relies on set_path_for_testing returning the path it replaces. The destructor restores that path
// even when a failed ASSERT leaves the test early, so later tests do not inherit the override.
struct PathGuard {
  Path old;
  explicit PathGuard(Path p) : old(set_path_for_testing(p)) {}
  ~PathGuard() { set_path_for_testing(old); }
};

std::vector<std::int8_t> random_bytes(std::size_t n, std::mt19937& g) {
  // The distribution draws int because the standard does not define it for 8-bit types; the range
  // still covers every int8 value, including -128.
  std::uniform_int_distribution<int> d(-128, 127);
  std::vector<std::int8_t> v(n);
  for (auto& x : v) x = static_cast<std::int8_t>(d(g));
  return v;
}
std::vector<float> random_floats(std::size_t n, std::mt19937& g, float scale = 1) {
  std::normal_distribution<float> d(0, scale);
  std::vector<float> v(n);
  for (auto& x : v) x = d(g);
  return v;
}

TEST(Ops, PrepareARoundsHalfToEvenAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> x = {2.5f, 3.5f, -2.5f, 200.0f, -200.0f, nan, 0.0f, 126.6f, -127.4f};
  // Each result is the rounded product, clamped to -127..127, plus 127. So 2.5 gives 2 and 129,
  // 3.5 gives 4 and 131, -2.5 gives -2 and 125, and 200 clamps to 127 and gives 254. NaN comes out
  // as 127, the same byte as zero.
  std::vector<std::uint8_t> want = {129, 131, 125, 254, 0, 127, 127, 254, 0};
  EXPECT_EQ(prepare_a(x, 1.0f), want);
  EXPECT_EQ(prepare_a(std::vector<float>{0.25f}, 10.0f), std::vector<std::uint8_t>{129});  // 2.5 → 2
  // Both paths, eight at a time and in the tail, on halves, extremes and NaN.
  std::vector<float> many = {0.5f,
                             1.5f,
                             -0.5f,
                             -1.5f,
                             126.5f,
                             -126.5f,
                             127.5f,
                             1e30f,
                             -1e30f,
                             nan,
                             -0.0f,
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
  std::mt19937 g(11);
  // 13 fixed values and 100 random ones make 113, which is fourteen groups of eight and a tail of
  // one.
  for (int i = 0; i < 100; ++i) many.push_back(std::uniform_real_distribution<float>(-140, 140)(g));
  std::vector<std::uint8_t> got[2];
  for (Path p : {Path::Scalar, Path::Avx2}) {
    PathGuard guard(p);
    // The comparison serves as the index: Scalar fills got[0] and Avx2 fills got[1].
    got[p == Path::Avx2] = prepare_a(many, 1.0f);
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0][0], 127);  // 0.5 → 0
  EXPECT_EQ(got[0][1], 129);  // 1.5 → 2
  // 127.5 rounds to 128, is clamped to 127 and then shifted to 254.
  EXPECT_EQ(got[0][6], 254);
}

// Σ q·B × unquant + bias, q the clamped rounded activation, computed exactly.
TEST(Ops, IntegerProductFollowsTheFormulaOnBothPaths) {
  std::mt19937 g(7);
  struct Shape {
    std::size_t m, k, n;
  };
  // The shapes mix widths that are multiples of 16 with widths that leave a remainder, such as 37
  // and 50, and set each of m, k and n to zero once.
  for (Shape s : {Shape{1, 384, 9},
                  {5, 37, 7},
                  {20, 64, 33},
                  {3, 0, 4},
                  {0, 16, 5},
                  {4, 16, 0},
                  {7, 1536, 2},
                  {3, 50, 6},
                  {1, 16, 4}}) {
    auto x = random_floats(s.m * s.k, g, 3.0f);
    auto b = random_bytes(s.n * s.k, g);
    auto bias = random_floats(s.n, g);
    // unquant undoes both scales, the activation's 11.5 and an assumed 40 for B, so it is 1/460.
    const float qa = 11.5f, unquant = 1.0f / (qa * 40.0f);
    auto a = prepare_a(x, qa);
    // Activations are stored 127 too high, so the raw product is too large by 127 times the sum of
    // B's row. The prepared bias has to cancel that, and therefore needs the same B, k and unquant
    // as the multiplication.
    auto pb = prepare_bias(b, s.n, s.k, bias, unquant);
    std::vector<float> got[2];
    for (Path p : {Path::Scalar, Path::Avx2}) {
      PathGuard guard(p);
      got[p == Path::Avx2] = intgemm_affine(a, s.m, s.k, b, s.n, unquant, pb);
    }
    // The two paths must agree to the last bit; only the comparison with the double result below
    // has a tolerance.
    EXPECT_EQ(got[0], got[1]) << s.m << "x" << s.k << "x" << s.n;
    ASSERT_EQ(got[0].size(), s.m * s.n);
    for (std::size_t i = 0; i < s.m; ++i)
      for (std::size_t j = 0; j < s.n; ++j) {
        std::int64_t exact = 0;
        // Taking 127 off recovers the signed activation. B is laid out with one row of k bytes per
        // output, hence j * k + t.
        for (std::size_t t = 0; t < s.k; ++t) exact += std::int64_t(int(a[i * s.k + t]) - 127) * b[j * s.k + t];
        double want = double(exact) * unquant + bias[j];
        // The tolerance grows with the expected value, since float error does too.
        EXPECT_NEAR(got[0][i * s.n + j], want, 1e-4 * (1 + std::abs(want)));
      }
  }
}

TEST(Ops, ZeroActivationsGiveTheBias) {
  std::mt19937 g(1);
  auto b = random_bytes(6 * 48, g);
  std::vector<float> bias = {1, -2, 3.5f, 0, 7, -0.25f};
  const float unquant = 0.001f;
  // Zero activations are stored as 127, not 0, so the product is far from zero and the bias only
  // reappears if prepare_bias cancels it.
  auto a = prepare_a(std::vector<float>(2 * 48, 0.0f), 5.0f);
  auto out = intgemm_affine(a, 2, 48, b, 6, unquant, prepare_bias(b, 6, 48, bias, unquant));
  for (std::size_t j = 0; j < 12; ++j) EXPECT_NEAR(out[j], bias[j % 6], 1e-4);
}

TEST(Ops, IntegerProductNeverSaturates) {
  // 254 × −128 pairs overflow a saturating 16-bit pair sum.
  const std::size_t k = 64;
  std::vector<std::uint8_t> a(k, 254);
  std::vector<std::int8_t> b(k, -128);
  for (Path p : {Path::Scalar, Path::Avx2}) {
    PathGuard guard(p);
    // The bias goes in without prepare_bias, so the bare unsigned-by-signed product shows. One
    // pair sums to 2 × 254 × -128 = -65024, below the 16-bit minimum of -32768. The full sum,
    // -2080768, is still exact in a float.
    auto out = intgemm_affine(a, 1, k, b, 1, 1.0f, std::vector<float>{0.0f});
    EXPECT_EQ(out[0], float(254 * -128 * 64));
  }
}

TEST(Ops, FloatKernelsMatchADoubleLoop) {
  std::mt19937 g(3);
  const std::size_t m = 3, k = 19, n = 11;
  auto x = random_floats(m * k, g), w = random_floats(k * n, g), bias = random_floats(n, g);
  // The stale element shows that the kernel replaces the contents of out and sets its size rather
  // than appending.
  std::vector<float> out = {42.0f};
  affine_f32_into(x, m, k, w, n, bias, out);
  ASSERT_EQ(out.size(), m * n);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      double s = bias[j];
      // w holds k rows of n, so an output reads down a column. project_f32_into below takes the
      // other layout, with one row of k per vocabulary entry.
      for (std::size_t t = 0; t < k; ++t) s += double(x[i * k + t]) * w[t * n + j];
      EXPECT_NEAR(out[i * n + j], s, 1e-4);
    }
  const std::size_t vocab = 13;
  auto wemb = random_floats(vocab * k, g), vb = random_floats(vocab, g);
  project_f32_into(x, m, k, wemb, vocab, vb, out);
  ASSERT_EQ(out.size(), m * vocab);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t v = 0; v < vocab; ++v) {
      double s = vb[v];
      for (std::size_t t = 0; t < k; ++t) s += double(x[i * k + t]) * wemb[v * k + t];
      EXPECT_NEAR(out[i * vocab + v], s, 1e-4);
    }
  // No inputs: every row is the bias.
  affine_f32_into({}, 2, 0, {}, 3, std::vector<float>{1, 2, 3}, out);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 1, 2, 3}));
  project_f32_into({}, 1, 0, {}, 2, std::vector<float>{4, 5}, out);
  EXPECT_EQ(out, (std::vector<float>{4, 5}));
  auto q = intgemm_affine({}, 2, 0, {}, 2, 0.5f, std::vector<float>{6, 7});
  EXPECT_EQ(q, (std::vector<float>{6, 7, 6, 7}));
}

TEST(Ops, LayerNormalizationAndHighway) {
  std::vector<float> x = {1, 2, 3, 4, 5, 5, 5, 5};
  auto y = layer_normalization(x, std::vector<float>{2.0f}, std::nullopt, 1e-6f, 2, 4);
  // The variance divides by the count: (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25. Epsilon is added
  // under the root, which keeps a constant row from dividing by zero.
  double mean = 2.5, sd = std::sqrt(1.25 + 1e-6);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(y[c], (x[c] - mean) / sd * 2, 1e-5);
  for (int c = 4; c < 8; ++c) EXPECT_EQ(y[c], 0.0f);  // constant row
  std::vector<float> beta = {1, 2, 3, 4};
  // With full-length gamma and beta, the constant row normalizes to zero and leaves exactly beta.
  y = layer_normalization(x, std::vector<float>{1, 1, 1, 1}, std::span<const float>(beta), 1e-6f, 2, 4);
  for (int c = 4; c < 8; ++c) EXPECT_EQ(y[c], beta[c - 4]);

  // The gate passes through a sigmoid that weights a against b: 0 gives the midpoint 3, -100 gives
  // b and 100 gives a.
  std::vector<float> a = {4, 4, 4}, b = {2, 2, 2}, gate = {0, -100, 100};
  auto h = highway(a, b, gate);
  EXPECT_FLOAT_EQ(h[0], 3.0f);
  EXPECT_FLOAT_EQ(h[1], 2.0f);
  EXPECT_FLOAT_EQ(h[2], 4.0f);
}

TEST(Ops, ShapeChecksStopWithTheirMessages) {
  std::vector<std::int8_t> b4(4);
  std::vector<std::uint8_t> a4(4);
  std::vector<float> f2(2), f4(4), out;
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  // Each call breaks the one length its message names and keeps the others valid, so the order of
  // the checks does not matter for most rows. In the first, b4 has 4 bytes where n * k is 6.
  std::vector<Case> cases = {
      {[&] { prepare_bias(b4, 3, 2, f2, 1); }, "B length must be n * k"},
      {[&] { prepare_bias(b4, 2, 2, f4, 1); }, "raw_bias length must be n"},
      {[&] { intgemm_affine(a4, 1, 2, b4, 2, 1, f2); }, "A length must be m * k"},
      {[&] { intgemm_affine(a4, 2, 2, b4, 3, 1, f2); }, "B length must be n * k"},
      {[&] { intgemm_affine(a4, 2, 2, b4, 2, 1, f4); }, "bias length must be n"},
      {[&] { affine_f32_into(f4, 1, 2, f4, 2, f2, out); }, "x length must be m * k"},
      {[&] { affine_f32_into(f4, 2, 2, f2, 2, f2, out); }, "w length must be k * n"},
      {[&] { affine_f32_into(f4, 2, 2, f4, 2, f4, out); }, "bias length must be n"},
      {[&] { project_f32_into(f4, 1, 2, f4, 2, f2, out); }, "h length must be m * dim"},
      {[&] { project_f32_into(f4, 2, 2, f2, 2, f2, out); }, "wemb length must be vocab * dim"},
      {[&] { project_f32_into(f4, 2, 2, f4, 2, f4, out); }, "bias length must be vocab"},
      {[&] { layer_normalization(f4, f2, std::nullopt, 1e-6f, 1, 2); }, "input length must be rows * cols"},
      {[&] { layer_normalization(f4, f2, std::nullopt, 1e-6f, 1, 4); }, "gamma must be `cols` or 1 long, got 2"},
      {[&] { layer_normalization(f4, f4, std::span<const float>(f2), 1e-6f, 1, 4); },
       "beta must be `cols` or 1 long, got 2"},
      {[&] { highway(f4, f2, f4); }, "highway inputs must be equal length: 4, 2, 4"},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      // Reached only when the call returns normally.
      ADD_FAILURE() << "no stop for " << c.message;
    } catch (const Stop& s) {
      EXPECT_STREQ(s.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace varnel::pemlox::ops
