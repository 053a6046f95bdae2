/*
 * Serialises small hand-made tensor lists into model bytes, loads them through Weights::create and
 * checks what comes back or how it fails. Load errors return as text from make, while calls on a
 * loaded object raise Stop, whose message stop_text captures. int8_model is the shared int8
 * fixture, and adding one float matrix to it switches the same data to the float path. The
 * configuration parser is tested on plain strings, with no model.
 */
#include "pemlox/weights.h"

#include <gtest/gtest.h>

#include "pemlox/stop.h"
#include "tests/pemlox/model_writer.h"

namespace varnel::pemlox::weights {
namespace {

using namespace varnel::pemlox::testing;

// Runs the bytes through the mapping, the model parser and Weights in turn, so a parse error and a
// Weights error reach the test as the same kind of string.
Outcome<Weights, std::string> make(const std::vector<Tensor>& ts) {
  auto m = model::Model::from_mmap(model::Mapping::from_bytes(write_model(ts)));
  if (!m) return err(m.error().display());
  return Weights::create(std::move(*m));
}

// An empty result means f raised no Stop; an exception of another type passes through and fails
// the test.
std::string stop_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Stop& s) {
    return s.what();
  }
  return "";
}

// An int8 model: 4 × 2 embedding, one 2 × 3 weight.
std::vector<Tensor> int8_model() {
  return {i8("Wemb", {4, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, 2.0f),
          f32("none_QuantMultA", {1}, {4.0f}),
          i8("w", {2, 3}, {1, -1, 2, -2, 3, -3}, 8.0f),
          f32("w_QuantMultA", {1}, {16.0f}),
          f32("b", {1, 3}, {0.5f, 1, 2}),
          f32("x_ln_scale", {1, 2}, {1, 1})};
}

TEST(Weights, ConfigurationLines) {
  struct Case {
    const char* text;
    std::uint64_t want;
  };
  // A value counts only when the whole trimmed remainder is an unsigned number that fits 64 bits,
  // with an optional plus sign. A line that fails is passed over, so -1 followed by 256 gives 256,
  // while the twenty-digit value overflows and leaves the default 384.
  for (Case c : {Case{"", 384},
                 {"dim-emb: 512", 512},
                 {"   dim-emb  :  512  ", 512},
                 {"dim-emb: +512", 512},
                 {"dim-emb: -512", 384},
                 {"dim-emb: 512.0", 384},
                 {"dim-emb: 512 # wide", 384},
                 {"dim-embx: 512", 384},
                 {"dim-emb:\n  - 512\n", 384},
                 {"dim-emb: -1\ndim-emb: 256\r\n", 256},
                 {"dim-emb: 99999999999999999999", 384},
                 {"x: 1\r\n  dim-emb: 128\r\n", 128}})
    EXPECT_EQ(config_value(c.text, "dim-emb", 384), c.want) << c.text;
  auto cfg = read_config("transformer-heads: 4\nenc-depth: 2\n");
  EXPECT_EQ(cfg.heads, 4u);
  EXPECT_EQ(cfg.enc_depth, 2u);
  EXPECT_EQ(cfg.dec_depth, 4u);
  EXPECT_EQ(cfg.dim_ffn, 1536u);
}

TEST(Weights, Int8ModelAffineAndRows) {
  auto w = make(int8_model());
  ASSERT_TRUE(w) << w.error();
  EXPECT_FALSE(w->is_float());
  EXPECT_EQ(w->rows(), 4u);
  EXPECT_EQ(w->width(), 2u);
  EXPECT_EQ(w->config().dim_emb, 384u);  // no model.yml
  // x · W / (qa·qw) with W[i][j] = stored[j·k + i]: columns (1,−1) (2,−2) (3,−3) / 8.
  std::vector<float> x = {1.0f, 0.5f};
  // With qa = 16 the inputs become 16 and 8, so the first column gives (16·1 − 8·1) / (16·8) =
  // 0.0625, added to the bias 0.5.
  auto y = w->affine("w", x, 1, std::string("b"));
  std::vector<float> want = {0.5f + 0.5f / 8, 1 + 1.0f / 8, 2 + 1.5f / 8};
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(y[j], want[j], 1e-2);
  // The one-element row takes only the first of two columns: the stored 5 times the factor 0.5
  // gives 2.5, and the -9 is overwritten.
  std::vector<float> row(1, -9.0f);
  w->dequant_row_into("Wemb", 2, row, 0.5f);
  EXPECT_EQ(row, std::vector<float>{2.5f});
  std::vector<std::int8_t> raw(2);
  EXPECT_TRUE(w->output_wemb_int8_row(3, raw));
  EXPECT_EQ(raw, (std::vector<std::int8_t>{7, 8}));
  EXPECT_FALSE(w->output_wemb_int8_row(4, raw));
  EXPECT_EQ(*w->output_wemb_qmult(), 2.0f);
  std::vector<float> logits;
  w->full_logits_batch_into(std::vector<float>{0, 0}, 1, logits);
  EXPECT_EQ(logits.size(), 4u);  // no output bias: zeros

  EXPECT_EQ(stop_text([&] { w->affine("nope", x, 1, std::nullopt); }), "missing weight nope");
  EXPECT_EQ(stop_text([&] { w->affine("w", x, 1, std::string("nob")); }), "missing bias nob");
  EXPECT_EQ(stop_text([&] { w->affine("b", x, 1, std::nullopt); }),
            "int8 weight: DTypeMismatch { requested: \"int8\", actual: Float32 }");
  EXPECT_EQ(stop_text([&] { w->affine("Wemb", x, 1, std::nullopt); }), "missing Wemb_QuantMultA");
  EXPECT_EQ(stop_text([&] { w->dequant_row_into("zz", 0, row, 1); }), "embedding param");
  EXPECT_EQ(stop_text([&] { w->dequant_row_into("b", 0, row, 1); }),
            "int8 embedding: DTypeMismatch { requested: \"int8\", actual: Float32 }");
  // Row 4 is one past the last; the test asks only that Stop is raised, not for its wording.
  EXPECT_NE(stop_text([&] { w->dequant_row_into("Wemb", 4, row, 1); }), "");
}

TEST(Weights, FloatModelsAndEmbeddingChoice) {
  auto ts = int8_model();
  // One 2 × 2 float weight makes the whole model float, though the fixture's float bias and scale
  // did not. The int8 embedding is then converted: its last value, 8 / 2, gives 4.
  ts.push_back(f32("m", {2, 2}, {1, 2, 3, 4}));
  auto w = make(ts);
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(w->is_float());
  EXPECT_FALSE(w->float_form()->source);  // one shared table
  EXPECT_EQ(w->float_form()->target[7], 4.0f);
  // Float weights are read row by row: (1 + 3, 2 + 4) = (4, 6).
  auto y = w->affine("m", std::vector<float>{1, 1}, 1, std::nullopt);
  EXPECT_EQ(y, (std::vector<float>{4, 6}));
  EXPECT_EQ(stop_text([&] { w->affine("w", std::vector<float>{1, 1}, 1, std::nullopt); }), "missing float weight w");

  // Separate float embeddings: the source table is kept as well.
  auto sep = make({f32("encoder_Wemb", {3, 2}, {1, 2, 3, 4, 5, 6}), f32("decoder_Wemb", {2, 2}, {7, 8, 9, 10}),
                   f32("Wemb_x", {2, 2}, {0, 0, 0, 0})});
  ASSERT_TRUE(sep) << sep.error();
  EXPECT_EQ(*sep->float_form()->source, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // The row count follows the decoder table, and Wemb_x is not mistaken for the shared Wemb.
  EXPECT_EQ(sep->rows(), 2u);
  // "Wemb" wins over the two separate names.
  auto both = make({f32("encoder_Wemb", {3, 2}, {1, 2, 3, 4, 5, 6}), f32("Wemb", {2, 2}, {7, 8, 9, 10})});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->target_name(), "Wemb");
}

TEST(Weights, LoadFailuresAndOutputMultipliers) {
  struct Case {
    std::vector<Tensor> ts;
    const char* want;
  };
  // Whole messages are compared. The hand-built tensors hold element bytes without the multiplier
  // that i8 takes as its last argument, hence the two truncation errors; the last case has three
  // bias values for two rows.
  std::vector<Case> cases = {
      {{f32("x", {2}, {1, 2})}, "model has no decoder_Wemb"},
      {{f32("Wemb", {}, {1})}, "embedding has no shape"},
      {{i8("decoder_Wemb", {2, 2}, {1, 2, 3, 4}, 1), f32("none_QuantMultA", {1}, {1})}, "model has no encoder_Wemb"},
      {{{"Wemb", 0x0101, {2, 2}, {1, 2, 3, 4}}}, "trace ended mid-record (truncated)"},
      {{i8("Wemb", {2, 2}, {1, 2, 3, 4}, 1)}, "model has no output-projection QuantMultA"},
      {{i8("Wemb", {2, 2}, {1, 2, 3, 4}, 1), f32("decoder_Wemb_QuantMultA", {1}, {3})},
       "intgemm8 alpha scalar: DTypeMismatch { requested: \"int8\", actual: Float32 }"},
      {{i8("Wemb", {2, 2}, {1, 2, 3, 4}, 1), {"decoder_Wemb_QuantMultA", 0x0101, {1}, {64}}},
       "intgemm8 alpha quant mult: Truncated"},
      {{i8("Wemb", {2, 2}, {1, 2, 3, 4}, 1), f32("none_QuantMultA", {1}, {1}),
        f32("decoder_ff_logit_out_b", {1, 3}, {1, 2, 3})},
       "raw_bias length must be n"},
  };
  for (const auto& c : cases) {
    auto w = make(c.ts);
    ASSERT_FALSE(w) << c.want;
    EXPECT_EQ(w.error(), c.want);
  }
  // Without none_QuantMultA the int8 scalar serves instead: 64 / 32 = 2.
  auto fallback = make({i8("Wemb", {2, 2}, {1, 2, 3, 4}, 1), i8("decoder_Wemb_QuantMultA", {1}, {64}, 32.0f)});
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->int8_form()->qa, 2.0f);
  // A layer-norm bias without a scale leaves an entry with the bias only.
  auto ln = make({i8("Wemb", {2, 2}, {1, 2, 3, 4}, 1), f32("none_QuantMultA", {1}, {1}),
                  f32("a_ln_bias", {1, 2}, {1, 2}), f32("b_ln_scale", {1, 2}, {3, 4})});
  ASSERT_TRUE(ln);
  EXPECT_TRUE(ln->layer_norm("a")->scale.empty());
  EXPECT_EQ(*ln->layer_norm("a")->bias, (std::vector<float>{1, 2}));
  EXPECT_FALSE(ln->layer_norm("b")->bias);
}

}  // namespace
}  // namespace varnel::pemlox::weights
