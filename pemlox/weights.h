// What the engine computes with, taken from a loaded model: configuration,
// embeddings, output projection, layer norms, and `affine` over any named
// weight matrix.
//
// Two kinds of model, told apart at load time: int8 models keep their
// matrices and embeddings in the mapping and multiply with the exact 8-bit
// kernels; float models copy each float matrix out once. Read-only after
// loading, apart from once-only fills (a float weight's bias; the prepared
// output bias; the int8 per-weight table of multipliers and prepared
// biases, behind a reader-writer lock):
// concurrent first users wait for the first and all see the same values.
// A model that does not fit the engine makes `affine` and the row
// operations throw Stop; nothing ever reads outside a tensor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pemlox/model.h"
#include "pemlox/outcome.h"

namespace varnel::pemlox::weights {

struct Config {
  std::uint64_t dim_emb = 384;
  std::uint64_t heads = 8;
  std::uint64_t enc_depth = 6;
  std::uint64_t dec_depth = 4;
  std::uint64_t dim_ffn = 1536;
};
// The first line "key: value" whose value is an unsigned decimal integer.
std::uint64_t config_value(std::string_view text, std::string_view key, std::uint64_t fallback);
Config read_config(std::string_view text);

struct LayerNorm {
  std::vector<float> scale;
  std::optional<std::vector<float>> bias;
};

struct FloatForm {
  std::vector<float> target;                 // rows × width
  std::vector<float> output_bias;            // rows
  std::optional<std::vector<float>> source;  // absent when one table is shared
};
struct Int8Form {
  // The output bias prepared against the output embedding: rows values,
  // made on first use (once, behind prepared_once) so loading reads no
  // embedding bytes.
  const std::vector<float>& prepared_bias() const;
  std::vector<float> raw_bias;
  std::span<const std::int8_t> output_bytes;
  std::size_t rows = 0, width = 0;
  std::string source_name;
  float source_inv_q = 0;
  float target_inv_q = 0;
  float qa = 0;
  float unquant = 0;

 private:
  mutable std::once_flag prepared_once_;
  mutable std::vector<float> prepared_;
};

Outcome<std::vector<float>, std::string> load_embedding(const std::vector<model::ModelItem>& items,
                                                        std::string_view name);
Outcome<float, std::string> read_output_qa(const model::Model& m);

class Weights {
 public:
  static Outcome<Weights, std::string> load_mmapped(const std::filesystem::path& path);
  static Outcome<Weights, std::string> create(model::Model m);

  // x (m × k) times the weight named `name` (k × n) plus the bias named
  // `bias` (zeros without one): m × n values.
  std::vector<float> affine(const std::string& name, std::span<const float> x, std::size_t m,
                            const std::optional<std::string>& bias) const;
  // Writes min(out.size(), width) values of one int8 embedding row × s.
  void dequant_row_into(const std::string& name, std::size_t row, std::span<float> out, float s) const;
  std::optional<float> output_wemb_qmult() const;
  bool output_wemb_int8_row(std::size_t row, std::span<std::int8_t> out) const;
  void full_logits_batch_into(std::span<const float> h, std::size_t b, std::vector<float>& out) const;

  const model::Model& model() const { return model_; }
  bool is_float() const { return is_float_; }
  const FloatForm* float_form() const { return float_form_ ? &*float_form_ : nullptr; }
  const Int8Form* int8_form() const { return int8_form_.get(); }
  const LayerNorm* layer_norm(const std::string& key) const;
  const std::map<std::string, LayerNorm>& layer_norms() const { return layer_norms_; }
  const std::string& target_name() const { return target_name_; }
  const Config& config() const { return config_; }
  std::size_t rows() const { return rows_; }
  std::size_t width() const { return width_; }

 private:
  struct FloatWeight {
    std::vector<float> values;
    std::size_t k = 0, n = 0;
    std::once_flag bias_once;
    std::vector<float> bias;
  };
  // An int8 weight as one bias name meets it: looked up and prepared once.
  struct Int8Weight {
    std::span<const std::int8_t> bytes;
    std::size_t k = 0, n = 0;
    float qa = 0, unquant = 0;
    std::vector<float> prepared_bias;
  };
  struct Int8Table {
    std::shared_mutex mu;
    std::unordered_map<std::string, std::unique_ptr<Int8Weight>> by_key;  // guarded by mu
  };
  const Int8Weight& int8_weight(const std::string& name, const std::optional<std::string>& bias) const;

  model::Model model_;
  std::optional<FloatForm> float_form_;
  std::unique_ptr<Int8Form> int8_form_;
  std::map<std::string, LayerNorm> layer_norms_;
  std::string target_name_;
  std::unordered_map<std::string, std::unique_ptr<FloatWeight>> float_weights_;
  std::unique_ptr<Int8Table> int8_table_ = std::make_unique<Int8Table>();
  Config config_;
  std::size_t rows_ = 0, width_ = 0;
  bool is_float_ = false;
};

}  // namespace varnel::pemlox::weights
