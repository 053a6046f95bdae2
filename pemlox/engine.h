// One offline translation direction: a Marian transformer (post-norm
// self-attention encoder, SSRU decoder) with its vocabularies and optional
// shortlist, decoding greedily in windows of at most 127 source pieces.
//
// Built once, then read-only: any number of threads may translate with one
// engine at once; everything of a translation lives in the call. A model
// that does not fit (a missing tensor, a shape a kernel refuses, an id
// outside its table) throws Stop from the translating call; text itself
// never fails. Per window the engine projects the encoder output's keys and
// values once per decoder layer and prepares the shortlist's output rows
// once, which gives the same bits as doing it in every step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pemlox/outcome.h"
#include "pemlox/segment.h"
#include "pemlox/shortlist.h"
#include "pemlox/spm.h"
#include "pemlox/weights.h"

namespace varnel::pemlox {

class Engine {
 public:
  // Takes the three parts over; no shortlist; one shared vocabulary.
  static Engine create(weights::Weights w, spm::SpmVocab src, spm::SpmVocab trg);
  static Outcome<Engine, std::string> load_mmapped(const std::filesystem::path& model,
                                                   const std::filesystem::path& src_vocab,
                                                   const std::filesystem::path& trg_vocab);
  static Engine with_shortlist(Engine e, shortlist::Shortlist s);

  std::string translate_long(std::string_view text) const;
  std::string translate_segmented(std::string_view text, const segment::Segmenter& seg) const;
  std::string translate_within_window(std::string_view text) const;
  std::vector<std::uint32_t> greedy(std::span<const std::uint32_t> ids) const;

  // The building blocks, open for tests and tools.
  std::vector<float> encode(std::span<const std::uint32_t> ids) const;
  struct Memory;  // the encoder output as the decoder layers read it
  Memory memory(const std::vector<float>& enc, std::size_t n) const;
  std::vector<float> decode_step(std::uint32_t prev, std::size_t step, const Memory& mem,
                                 std::vector<std::vector<float>>& states) const;
  struct Candidates;  // a window's shortlist, prepared for scoring
  std::optional<Candidates> candidates(std::span<const std::uint32_t> ids) const;
  std::uint32_t project_argmax(std::span<const float> row, const Candidates* cands) const;
  // The logits project_argmax chooses from: one per vocabulary entry, or one
  // per candidate.
  std::vector<float> logits(std::span<const float> row, const Candidates* cands) const;
  void embed_into(std::span<const std::uint32_t> ids, std::size_t first, bool target, std::vector<float>& out) const;
  std::vector<float> multihead(const std::string& name, std::span<const float> q, std::size_t m,
                               std::span<const float> mem, std::size_t r) const;
  std::vector<float> ffn(const std::string& name, std::span<const float> x, std::size_t m) const;
  std::vector<float> postnorm(std::span<const float> y, std::span<const float> residual, const std::string& name) const;

  const weights::Weights& weights() const { return weights_; }
  const spm::SpmVocab& src_vocab() const { return src_vocab_; }
  const spm::SpmVocab& trg_vocab() const { return trg_vocab_; }
  const std::optional<shortlist::Shortlist>& shortlist() const { return shortlist_; }
  std::size_t dim() const { return dim_; }
  std::size_t heads() const { return heads_; }
  std::size_t enc_depth() const { return enc_depth_; }
  std::size_t dec_depth() const { return dec_depth_; }
  bool shared_vocab() const { return shared_vocab_; }

  struct Memory {
    std::size_t n = 0;
    // Per decoder layer: keys transposed (dim rows of n), values (n rows of dim).
    std::vector<std::vector<float>> keys_t, values;
  };
  struct Candidates {
    std::vector<std::uint32_t> ids;
    // With an 8-bit output embedding: the candidates' rows and biases.
    std::vector<std::int8_t> rows;
    std::vector<float> prepared_bias;
    float qa = 0, unquant = 0;
    bool int8 = false;
  };

 private:
  Engine() = default;
  void check_shape() const;
  // Attention of m query rows over r memory rows, keys given transposed.
  std::vector<float> attend(std::span<const float> q, std::size_t m, std::span<const float> kt,
                            std::span<const float> v, std::size_t r) const;
  std::vector<float> transpose(std::span<const float> k, std::size_t r) const;

  weights::Weights weights_;
  spm::SpmVocab src_vocab_, trg_vocab_;
  std::vector<float> pos_freq_, pos_phase_;
  std::optional<shortlist::Shortlist> shortlist_;
  std::size_t dim_ = 0, heads_ = 0, enc_depth_ = 0, dec_depth_ = 0;
  bool shared_vocab_ = true;
  std::vector<float> output_bias_;  // "decoder_ff_logit_out_b", or zeros
};

}  // namespace varnel::pemlox
