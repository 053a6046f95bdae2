/*
 * Translates text with an attention encoder and a recurrent decoder. translate_long splits the
 * text into sentences, translate_within_window cuts each sentence's token ids into windows, and
 * greedy runs one window: encode once, derive the decoder's keys and values once in memory, then
 * alternate decode_step and project_argmax until the end token or a length limit. The recurrent
 * states belong to that one greedy call, so windows do not influence each other. With a shortlist,
 * only its candidate tokens are scored instead of the whole vocabulary.
 */
#include "pemlox/engine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "pemlox/model_files.h"
#include "pemlox/ops.h"
#include "pemlox/stop.h"

namespace varnel::pemlox {
namespace {

// Counts text tokens only; the end token added to each window makes at most 128 ids.
constexpr std::size_t kWindow = 127;
constexpr std::string_view kSpace = "\xE2\x96\x81";

std::string layer(const char* side, std::size_t l) { return std::string(side) + std::to_string(l); }

}  // namespace

Engine Engine::create(weights::Weights w, spm::SpmVocab src, spm::SpmVocab trg) {
  Engine e;
  // The sizes are read out before w is moved from below, since c may refer into it.
  const auto& c = w.config();
  e.dim_ = static_cast<std::size_t>(c.dim_emb);
  e.heads_ = static_cast<std::size_t>(c.heads);
  e.enc_depth_ = static_cast<std::size_t>(c.enc_depth);
  e.dec_depth_ = static_cast<std::size_t>(c.dec_depth);
  e.weights_ = std::move(w);
  e.src_vocab_ = std::move(src);
  e.trg_vocab_ = std::move(trg);
  const std::size_t h = e.dim_ / 2;
  e.pos_freq_.resize(e.dim_);
  e.pos_phase_.resize(e.dim_);
  for (std::size_t i = 0; i < e.dim_; ++i) {
    // The first half of the columns are sines and the second half cosines of the same frequencies,
    // made by a phase of a quarter turn. With a width of 8, h is 4, and columns 1 and 5 both get
    // 0.0001^(1/3), about 0.046, with phases 0 and 1.5707964.
    const std::size_t ci = h ? i % h : 0;
    e.pos_freq_[i] = std::pow(0.0001f, static_cast<float>(ci) / (static_cast<float>(h) - 1.0f));
    e.pos_phase_[i] = static_cast<float>(h ? i / h : 0) * 1.5707964f;
  }
  // The output bias as the weights read it: the tensor, or zeros.
  if (const auto* f = e.weights_.float_form())
    e.output_bias_ = f->output_bias;
  else
    e.output_bias_ = e.weights_.int8_form()->raw_bias;
  return e;
}

Outcome<Engine, std::string> Engine::load_mmapped(const std::filesystem::path& model,
                                                  const std::filesystem::path& src_vocab,
                                                  const std::filesystem::path& trg_vocab) {
  // Equal paths mean one vocabulary for both sides: it is parsed once and copied, and the
  // shortlist is told so later. Two spellings of one file count as different.
  const bool shared = src_vocab == trg_vocab;
  auto w = weights::Weights::load_mmapped(model);
  if (!w) return err(w.error());
  auto sb = read_file(src_vocab);
  if (!sb) return err(sb.error());
  auto src = spm::SpmVocab::from_bytes(*sb);
  spm::SpmVocab trg;
  if (shared) {
    trg = src;
  } else {
    auto tb = read_file(trg_vocab);
    if (!tb) return err(tb.error());
    trg = spm::SpmVocab::from_bytes(*tb);
  }
  Engine e = create(std::move(*w), std::move(src), std::move(trg));
  e.shared_vocab_ = shared;
  return e;
}

Engine Engine::with_shortlist(Engine e, shortlist::Shortlist s) {
  e.shortlist_ = std::move(s);
  return e;
}

void Engine::check_shape() const {
  if (heads_ == 0 || dim_ < 2) stop("model needs at least one head and a width of 2");
}

// first is the position of ids[0] in the whole sequence: encode passes 0 with all its ids,
// decode_step passes the step number with a single id. Position matters because it sets the angle
// added to each row.
void Engine::embed_into(std::span<const std::uint32_t> ids, std::size_t first, bool target,
                        std::vector<float>& out) const {
  const std::size_t d = dim_;
  out.assign(ids.size() * d, 0.0f);
  const float scale = std::sqrt(static_cast<float>(d));
  std::vector<float> row(d);
  const auto* ff = weights_.float_form();
  const auto* qf = weights_.int8_form();
  const std::size_t width = weights_.width();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::size_t p = first + k;
    std::fill(row.begin(), row.end(), 0.0f);
    // The first decoder position has no previous token, so its embedding stays zero and only the
    // position signal remains. The id passed for it is never looked up.
    if (!(target && p == 0)) {
      const std::uint32_t id = ids[k];
      if (ff) {
        const std::vector<float>& table = (!target && ff->source) ? *ff->source : ff->target;
        // The bound is the number of whole rows in the table, because the copy below works on raw
        // pointers.
        if (width == 0 || id >= table.size() / width) stop("token id " + std::to_string(id) + " outside the embedding");
        std::copy_n(table.data() + std::size_t(id) * width, std::min(width, d), row.data());
      } else {
        const std::string& name = target ? weights_.target_name() : qf->source_name;
        weights_.dequant_row_into(name, id, row, target ? qf->target_inv_q : qf->source_inv_q);
      }
    }
    const float pf = static_cast<float>(p);
    float* o = out.data() + k * d;
    for (std::size_t i = 0; i < d; ++i) {
      const float angle = pos_freq_[i] * pf + pos_phase_[i];
      const float e = row[i] * scale;
      o[i] = std::sin(angle) + e;
    }
  }
}

// Closes a sublayer: adds its input back to its output, then normalises each row. The scale tensor
// is required, the bias optional.
std::vector<float> Engine::postnorm(std::span<const float> y, std::span<const float> residual,
                                    const std::string& name) const {
  const std::size_t len = std::min(y.size(), residual.size());
  std::vector<float> s(len);
  for (std::size_t i = 0; i < len; ++i) s[i] = y[i] + residual[i];
  const weights::LayerNorm* ln = weights_.layer_norm(name);
  if (!ln || ln->scale.empty()) stop("missing " + name + "_ln_scale");
  std::optional<std::span<const float>> beta;
  if (ln->bias) beta = std::span<const float>(*ln->bias);
  return ops::layer_normalization(s, ln->scale, beta, 1e-6f, dim_ ? len / dim_ : 0, dim_);
}

// Scaled dot-product attention. q has m rows and v has r rows of dim_ columns, while kt is the
// keys transposed, dim_ rows of r. Each head works on its own slice of columns: with a width of 8
// and 2 heads, head 1 uses columns 4 to 7 and divides its scores by 2. Sizes are not checked here,
// so callers must check them first.
std::vector<float> Engine::attend(std::span<const float> q, std::size_t m, std::span<const float> kt,
                                  std::span<const float> v, std::size_t r) const {
  check_shape();
  const std::size_t d = dim_ / heads_;
  // More heads than columns would give slices of width zero, which check_shape does not rule out.
  if (d == 0) stop("model needs at least one head and a width of 2");
  const float s = 1.0f / std::sqrt(static_cast<float>(d));
  std::vector<float> c(m * dim_, 0.0f), score(r), p(r);
  for (std::size_t h = 0; h < heads_; ++h) {
    const std::size_t col = h * d;
    for (std::size_t i = 0; i < m; ++i) {
      const float* qi = q.data() + i * dim_ + col;
      // Every score sums its columns in order; the keys are transposed so
      // that the memory rows run side by side.
      std::fill(score.begin(), score.end(), 0.0f);
      for (std::size_t t = 0; t < d; ++t) {
        const float qv = qi[t];
        const float* kr = kt.data() + (col + t) * r;
        for (std::size_t j = 0; j < r; ++j) {
          const float prod = qv * kr[j];
          score[j] = score[j] + prod;
        }
      }
      // Subtracting the largest score keeps exp from overflowing and leaves the ratios unchanged.
      // Scores 2 and 0 become exp(0) = 1 and exp(-2) = 0.135, so the weights are about 0.88 and
      // 0.12.
      float mx = -std::numeric_limits<float>::infinity();
      for (std::size_t j = 0; j < r; ++j) {
        score[j] = score[j] * s;
        if (score[j] > mx) mx = score[j];
      }
      float sum = 0;
      for (std::size_t j = 0; j < r; ++j) {
        p[j] = std::exp(score[j] - mx);
        sum += p[j];
      }
      float* ci = c.data() + i * dim_ + col;
      for (std::size_t j = 0; j < r; ++j) {
        const float pj = p[j] / sum;
        const float* vj = v.data() + j * dim_ + col;
        for (std::size_t t = 0; t < d; ++t) {
          const float prod = pj * vj[t];
          ci[t] = ci[t] + prod;
        }
      }
    }
  }
  return c;
}

// Needs k to hold exactly r rows of dim_ values, which both callers check beforehand. With a width
// of 2 and 3 rows, a0 b0 a1 b1 a2 b2 becomes a0 a1 a2 b0 b1 b2.
std::vector<float> Engine::transpose(std::span<const float> k, std::size_t r) const {
  std::vector<float> kt(k.size());
  for (std::size_t j = 0; j < r; ++j)
    for (std::size_t c = 0; c < dim_; ++c) kt[c * r + j] = k[j * dim_ + c];
  return kt;
}

std::vector<float> Engine::multihead(const std::string& n, std::span<const float> query, std::size_t m,
                                     std::span<const float> mem, std::size_t r) const {
  auto q = weights_.affine(n + "_Wq", query, m, n + "_bq");
  auto k = weights_.affine(n + "_Wk", mem, r, n + "_bk");
  auto v = weights_.affine(n + "_Wv", mem, r, n + "_bv");
  // transpose and attend index by dim_ without bounds checks, so a model whose projections have
  // another width must stop here.
  if (q.size() != m * dim_ || k.size() != r * dim_ || v.size() != r * dim_)
    stop("attention width differs from dim-emb");
  auto c = attend(q, m, transpose(k, r), v, r);
  return weights_.affine(n + "_Wo", c, m, n + "_bo");
}

std::vector<float> Engine::ffn(const std::string& n, std::span<const float> x, std::size_t m) const {
  // x is left untouched because postnorm needs it as the residual at the end.
  auto h = weights_.affine(n + "_W1", x, m, n + "_b1");
  for (auto& v : h) v = v > 0.0f ? v : 0.0f;  // NaN becomes 0
  auto y = weights_.affine(n + "_W2", h, m, n + "_b2");
  return postnorm(y, x, n + "_ffn");
}

std::vector<float> Engine::encode(std::span<const std::uint32_t> ids) const {
  check_shape();
  std::vector<float> x;
  embed_into(ids, 0, false, x);
  const std::size_t n = ids.size();
  for (std::size_t l = 1; l <= enc_depth_; ++l) {
    // Layers count from 1 since the number is part of the tensor names, as in
    // "encoder_l1_self_Wq".
    const std::string p = layer("encoder_l", l);
    // Self-attention: the same rows serve as query and memory, so every position sees every other.
    auto a = multihead(p + "_self", x, n, x, n);
    x = postnorm(a, x, p + "_self_Wo");
    x = ffn(p + "_ffn", x, n);
  }
  return x;
}

// The encoder output stays the same during decoding, so each decoder layer's context keys and
// values are computed once here and reused at every step. Entry l - 1 belongs to layer l, and keys
// are stored transposed, the form attend expects.
Engine::Memory Engine::memory(const std::vector<float>& enc, std::size_t n) const {
  Memory mem;
  mem.n = n;
  for (std::size_t l = 1; l <= dec_depth_; ++l) {
    const std::string c = layer("decoder_l", l) + "_context";
    auto k = weights_.affine(c + "_Wk", enc, n, c + "_bk");
    mem.values.push_back(weights_.affine(c + "_Wv", enc, n, c + "_bv"));
    if (k.size() != n * dim_ || mem.values.back().size() != n * dim_) stop("attention width differs from dim-emb");
    mem.keys_t.push_back(transpose(k, n));
  }
  return mem;
}

// Runs one target position through all decoder layers: recurrent cell, attention over the source,
// feed-forward, each followed by postnorm. It overwrites states, so steps must be run in order
// from 0 with the same vector, which needs one entry per layer.
std::vector<float> Engine::decode_step(std::uint32_t prev, std::size_t step, const Memory& mem,
                                       std::vector<std::vector<float>>& states) const {
  std::vector<float> x;
  const std::uint32_t id[1] = {prev};
  embed_into(id, step, true, x);
  for (std::size_t l = 1; l <= dec_depth_; ++l) {
    const std::string p = layer("decoder_l", l);
    auto w = weights_.affine(p + "_rnn_W", x, 1, std::nullopt);
    auto f = weights_.affine(p + "_rnn_Wf", x, 1, p + "_rnn_bf");
    auto c = ops::highway(states[l - 1], w, f);
    // The state is saved before negative values are cut off below; the next step must continue
    // from the unclipped cell, and only this layer's output is clipped.
    states[l - 1] = c;
    for (auto& v : c) v = v > 0.0f ? v : 0.0f;
    auto y = postnorm(c, x, p + "_rnn_ffn");
    const std::string cn = p + "_context";
    auto q = weights_.affine(cn + "_Wq", y, 1, cn + "_bq");
    if (q.size() != dim_) stop("attention width differs from dim-emb");
    auto ctx = attend(q, 1, mem.keys_t[l - 1], mem.values[l - 1], mem.n);
    auto a = weights_.affine(cn + "_Wo", ctx, 1, cn + "_bo");
    auto z = postnorm(a, y, p + "_context_Wo");
    x = ffn(p + "_ffn", z, 1);
  }
  return x;
}

// Prepared once per window, since nothing here depends on the decoder step. No shortlist gives
// nullopt, which makes logits score the full vocabulary.
std::optional<Engine::Candidates> Engine::candidates(std::span<const std::uint32_t> ids) const {
  if (!shortlist_) return std::nullopt;
  Candidates c;
  c.ids = shortlist_->candidates(ids, shared_vocab_, weights_.rows());
  // Later steps use these ids as plain indices into the full logits, so one out of range has to
  // stop here.
  for (auto id : c.ids)
    if (id >= weights_.rows()) stop("candidate id " + std::to_string(id) + " outside the vocabulary");
  // Without a multiplier for the output matrix there is no int8 path; the ids alone suffice, and
  // logits picks them from the full result.
  const auto qb = weights_.output_wemb_qmult();
  if (!qb) return c;
  auto qa = weights::read_output_qa(weights_.model());
  if (!qa) stop(qa.error());
  const std::size_t width = weights_.width();
  c.int8 = true;
  c.qa = *qa;
  // Undoes both scalings of an integer product: multipliers of 50 and 25 give 1 / 1250 = 0.0008.
  c.unquant = 1.0f / (*qb * c.qa);
  // Rows are packed in candidate order, so row k belongs to token ids[k], and prepared_bias
  // follows the same order.
  c.rows.assign(c.ids.size() * width, 0);
  c.prepared_bias.resize(c.ids.size());
  for (std::size_t k = 0; k < c.ids.size(); ++k) {
    std::span<std::int8_t> row(c.rows.data() + k * width, width);
    weights_.output_wemb_int8_row(c.ids[k], row);
    const float bias = c.ids[k] < output_bias_.size() ? output_bias_[c.ids[k]] : 0.0f;
    c.prepared_bias[k] = ops::prepared_bias_entry(ops::byte_sum(row), bias, c.unquant);
  }
  return c;
}

// With candidates, entry k scores token c->ids[k]; without them the index is the token id itself.
// project_argmax maps the winner back accordingly.
std::vector<float> Engine::logits(std::span<const float> row, const Candidates* c) const {
  std::vector<float> out;
  if (c && c->int8) {
    auto a = ops::prepare_a(row, c->qa);
    return ops::intgemm_affine(a, 1, weights_.width(), c->rows, c->ids.size(), c->unquant, c->prepared_bias);
  }
  weights_.full_logits_batch_into(row, 1, out);
  if (!c) return out;
  std::vector<float> picked(c->ids.size());
  for (std::size_t k = 0; k < c->ids.size(); ++k) picked[k] = out[c->ids[k]];
  return picked;
}

std::uint32_t Engine::project_argmax(std::span<const float> row, const Candidates* c) const {
  auto l = logits(row, c);
  if (l.empty()) stop("no output logits");
  // The strict comparison lets the earliest of equal scores win: logits 1.5, 2, 2 choose index 1,
  // which for candidates 0, 7, 9 is token 7.
  std::size_t best = 0;
  for (std::size_t i = 1; i < l.size(); ++i)
    if (l[i] > l[best]) best = i;
  return c ? c->ids[best] : static_cast<std::uint32_t>(best);
}

std::vector<std::uint32_t> Engine::greedy(std::span<const std::uint32_t> ids) const {
  const std::size_t n = ids.size();
  auto enc = encode(ids);
  auto mem = memory(enc, n);
  std::vector<std::vector<float>> states(dec_depth_, std::vector<float>(dim_, 0.0f));
  // Twice the input length plus 4, capped at 256, bounds a decoder that never yields the end
  // token: 10 ids allow 24 steps, and the cap is reached at 126. What was produced by then is
  // returned.
  const std::size_t limit =
      std::min<std::size_t>(static_cast<std::size_t>(std::ceil(2.0f * static_cast<float>(n))) + 4, 256);
  auto cands = candidates(ids);
  const std::uint32_t eos = trg_vocab_.eos_id;
  std::vector<std::uint32_t> out;
  std::uint32_t prev = eos;
  for (std::size_t t = 0; t < limit; ++t) {
    auto row = decode_step(prev, t, mem, states);
    const std::uint32_t next = project_argmax(row, cands ? &*cands : nullptr);
    if (next == eos) break;
    out.push_back(next);
    prev = next;
  }
  return out;
}

std::string Engine::translate_within_window(std::string_view text) const {
  auto ids = src_vocab_.encode(text);
  std::string result;
  // The test for start == 0 lets an empty text run once, with the end token alone. 300 ids give
  // windows of 127, 127 and 46.
  for (std::size_t start = 0; start < ids.size() || start == 0; start += kWindow) {
    const std::size_t end = std::min(ids.size(), start + kWindow);
    std::vector<std::uint32_t> window(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                      ids.begin() + static_cast<std::ptrdiff_t>(end));
    window.push_back(src_vocab_.eos_id);
    auto out = greedy(window);
    std::string piece = trg_vocab_.decode(out);
    // Decoding trims each window's leading space; a window whose first
    // piece starts a word is set apart from the previous one again.
    if (start > 0 && !result.empty() && !piece.empty() && out[0] < trg_vocab_.size() &&
        trg_vocab_.pieces[out[0]].starts_with(kSpace))
      result += ' ';
    result += piece;
    if (end >= ids.size()) break;
  }
  return result;
}

std::string Engine::translate_segmented(std::string_view text, const segment::Segmenter& seg) const {
  auto spans = seg.sentences(text);
  std::vector<std::string> out;
  out.reserve(spans.size());
  // Gives one translation per span in span order, so out lines up with spans when reassemble
  // receives both along with the original text.
  for (const auto& s : spans) out.push_back(translate_within_window(text.substr(s.start, s.end - s.start)));
  return segment::reassemble(text, spans, out);
}

std::string Engine::translate_long(std::string_view text) const {
  // Built on the first call and then shared by all engines; the language makes this initialisation
  // thread-safe.
  static const segment::IcuSegmenter icu;
  return translate_segmented(text, icu);
}

}  // namespace varnel::pemlox
