// Numeric kernels of the translation engine over flat row-major lists.
//
// The 8-bit product is exact: prepared activations (0 … 254, 127 standing
// for zero) and signed weight bytes are widened to 16 bits, multiplied in
// pairs and summed in 32-bit integers, so no saturation occurs. Float sums
// run in index order with every product rounded on its own (this folder is
// built without fused multiply-add), so results are reproducible. AVX2 is
// used when the processor has it, chosen once at run time; the scalar path
// gives the same bits.
//
// A shape that does not fit throws Stop with the message of the check. The
// kernels keep no state and start no threads; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varnel::pemlox::ops {

// One byte per value: round(x × qA) half to even, clamped to ±127, plus 127.
std::vector<std::uint8_t> prepare_a(std::span<const float> x, float qa);

// The bias corrected for the +127 shift of prepared activations.
// B holds n rows of k signed bytes (row j feeds output j).
std::vector<float> prepare_bias(std::span<const std::int8_t> b, std::size_t n, std::size_t k,
                                std::span<const float> bias, float unquant);
// Bias correction of one output: S × (unquant × −127) + bias, S the row's byte sum.
float prepared_bias_entry(std::int64_t byte_sum, float bias, float unquant);
std::int64_t byte_sum(std::span<const std::int8_t> row);

// m × n: float(Σ A·B) × unquant + prepared_bias[j].
std::vector<float> intgemm_affine(std::span<const std::uint8_t> a, std::size_t m, std::size_t k,
                                  std::span<const std::int8_t> b, std::size_t n, float unquant,
                                  std::span<const float> prepared_bias);

// out = x (m × k) · w (k × n, row-major) + bias; `out` is emptied first, its storage kept.
void affine_f32_into(std::span<const float> x, std::size_t m, std::size_t k, std::span<const float> w, std::size_t n,
                     std::span<const float> bias, std::vector<float>& out);

// out = h (m × dim) · wembᵀ (wemb: vocab rows of dim) + bias.
void project_f32_into(std::span<const float> h, std::size_t m, std::size_t dim, std::span<const float> wemb,
                      std::size_t vocab, std::span<const float> bias, std::vector<float>& out);

// Per row: (x − mean) / √(var + ε) × γ + β; γ and β have cols or 1 values.
std::vector<float> layer_normalization(std::span<const float> x, std::span<const float> gamma,
                                       std::optional<std::span<const float>> beta, float eps, std::size_t rows,
                                       std::size_t cols);

// σ(g) × a + (1 − σ(g)) × b, element-wise.
std::vector<float> highway(std::span<const float> a, std::span<const float> b, std::span<const float> g);

// Which path the 8-bit kernels take; tests and benchmarks compare the two.
enum class Path { Scalar, Avx2 };
Path active_path();
bool avx2_available();
// Forces a path (Avx2 only where available); returns the previous one.
Path set_path_for_testing(Path p);

}  // namespace varnel::pemlox::ops
