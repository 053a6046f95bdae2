/*
 * Turns a loaded model into what the engine multiplies with, then serves those products. create()
 * reads the configuration, fixes the embedding names and sizes, collects the layer norms and the
 * two-dimensional float matrices, and fills one of two forms: float when a matrix was kept, int8
 * otherwise. affine and full_logits_batch_into branch on that choice. Int8 weights are prepared on
 * first use under a lock, a float weight's bias behind a once flag. Failures while loading come
 * back as error strings; in the multiplications they raise Stop.
 */
#include "pemlox/weights.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "pemlox/ops.h"
#include "pemlox/stop.h"

namespace varnel::pemlox::weights {
namespace {

using model::ModelItem;

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_int8(DType t) { return t == DType::Int8 || t == DType::Intgemm8; }

const ModelItem* find(const std::vector<ModelItem>& items, std::string_view name) {
  for (const auto& it : items)
    if (it.name() == name) return &it;
  return nullptr;
}

std::string labelled(const char* label, const trace::TraceError& e) { return std::string(label) + ": " + e.debug(); }

}  // namespace

std::uint64_t config_value(std::string_view text, std::string_view key, std::uint64_t fallback) {
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.substr(0, key.size()) != key) continue;
    std::string_view rest = trim(line.substr(key.size()));
    // The colon must follow the key directly or after blanks, which keeps dim-emb from matching a
    // line such as dim-emb-x: 3.
    if (rest.empty() || rest[0] != ':') continue;
    std::string_view value = trim(rest.substr(1));
    if (!value.empty() && value[0] == '+') value.remove_prefix(1);
    if (value.empty() || value[0] < '0' || value[0] > '9') continue;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // Overflow past 64 bits or text after the digits, as in 512 # note, rejects the line, and the
    // search goes on with the next one.
    if (ec != std::errc() || end != value.data() + value.size()) continue;
    return v;
  }
  return fallback;
}

Config read_config(std::string_view text) {
  Config c;
  c.dim_emb = config_value(text, "dim-emb", c.dim_emb);
  c.heads = config_value(text, "transformer-heads", c.heads);
  c.enc_depth = config_value(text, "enc-depth", c.enc_depth);
  c.dec_depth = config_value(text, "dec-depth", c.dec_depth);
  c.dim_ffn = config_value(text, "transformer-dim-ffn", c.dim_ffn);
  return c;
}

// Gives the table as floats whichever way it is stored: Float32 is copied out, int8 is multiplied
// by the reciprocal of its multiplier, so byte 32 with multiplier 64 becomes 0.5.
Outcome<std::vector<float>, std::string> load_embedding(const std::vector<ModelItem>& items, std::string_view name) {
  const ModelItem* it = find(items, name);
  if (!it) return err("model has no " + std::string(name));
  if (is_int8(it->dtype())) {
    auto q = it->quant_mult();
    if (!q) return err(q.error().display());
    auto bytes = it->int8_transposed();
    if (!bytes) return err(bytes.error().display());
    const float inv = 1.0f / *q;
    std::vector<float> out(bytes->size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>((*bytes)[i]) * inv;
    return out;
  }
  if (it->dtype() == DType::Float32) {
    auto v = it->to_f32();
    if (!v) return err(v.error().display());
    return std::move(*v);
  }
  return err(trace::TraceError{trace::DTypeMismatch{"int8", it->dtype()}}.display());
}

// Looks in two places, in this order. A none_QuantMultA that is absent, unreadable or empty is
// passed over for decoder_Wemb_QuantMultA, whose first byte divided by its own multiplier is the
// result: byte 100 with multiplier 20 gives 5.
Outcome<float, std::string> read_output_qa(const model::Model& m) {
  if (const ModelItem* it = m.find("none_QuantMultA")) {
    auto v = it->to_f32();
    if (v && !v->empty()) return (*v)[0];
  }
  const ModelItem* it = m.find("decoder_Wemb_QuantMultA");
  if (!it) return err(std::string("model has no output-projection QuantMultA"));
  auto bytes = it->int8_transposed();
  if (!bytes) return err(labelled("intgemm8 alpha scalar", bytes.error()));
  if (bytes->empty()) return err(labelled("intgemm8 alpha scalar", {trace::Truncated{}}));
  auto q = it->quant_mult();
  if (!q) return err(labelled("intgemm8 alpha quant mult", q.error()));
  return static_cast<float>((*bytes)[0]) / *q;
}

Outcome<Weights, std::string> Weights::load_mmapped(const std::filesystem::path& path) {
  auto m = model::Model::load_mmapped(path);
  if (!m) return err(m.error().display());
  return create(std::move(*m));
}

Outcome<Weights, std::string> Weights::create(model::Model m) {
  Weights w;
  if (const ModelItem* yml = m.find("special:model.yml")) {
    auto d = yml->data();
    w.config_ = read_config(base::lossy_utf8({reinterpret_cast<const char*>(d.data()), d.size()}));
  }
  // A tensor named Wemb means one table for both sides; without it source and target have separate
  // ones, and the source is only looked for further down.
  const bool shared = m.find("Wemb") != nullptr;
  w.target_name_ = shared ? "Wemb" : "decoder_Wemb";
  const std::string source_name = shared ? "Wemb" : "encoder_Wemb";
  const ModelItem* target = m.find(w.target_name_);
  if (!target) return err("model has no " + w.target_name_);
  if (target->shape().empty()) return err(std::string("embedding has no shape"));
  // The width divides the element count below (12 elements of width 4 make 3 rows), so zero is
  // refused here; a negative one would turn into a huge std::size_t.
  if (target->shape().back() <= 0) return err(std::string("embedding has no width"));
  w.width_ = static_cast<std::size_t>(target->shape().back());
  w.rows_ = target->element_count() / w.width_;

  for (auto& it : m.items()) {
    const std::string& name = it.name();
    const bool scale = ends_with(name, "_ln_scale"), bias = !scale && ends_with(name, "_ln_bias");
    if (!scale && !bias) continue;
    auto v = it.to_f32();
    if (!v) continue;
    // The suffix is cut off by length, 9 characters for _ln_scale and 8 for _ln_bias, so
    // x_ln_scale and x_ln_bias meet under the key x in whichever order they come.
    auto& ln = w.layer_norms_[name.substr(0, name.size() - (scale ? 9 : 8))];
    if (scale)
      ln.scale = std::move(*v);
    else
      ln.bias = std::move(*v);
  }

  for (auto& it : m.items()) {
    const auto& shape = it.shape();
    // Keeps true matrices only: a 1 x 256 bias fails the test for at least 2 on each side. The
    // target embedding is left out because load_embedding reads it for the float form; kept here,
    // it would count as a float matrix itself and could lose its data.
    if (it.dtype() != DType::Float32 || it.name() == w.target_name_ || shape.size() != 2 || shape[0] < 2 ||
        shape[1] < 2 || it.name().starts_with("special:"))
      continue;
    auto v = it.to_f32();
    const auto k = static_cast<std::size_t>(shape[0]), n = static_cast<std::size_t>(shape[1]);
    if (!v || v->size() != k * n) continue;
    // Held by pointer because the once_flag inside can be neither copied nor moved, while Weights
    // itself is returned by value and moved.
    auto rec = std::make_unique<FloatWeight>();
    rec->values = std::move(*v);
    rec->k = k;
    rec->n = n;
    w.float_weights_[it.name()] = std::move(rec);
    // The source embedding is read again below, so it keeps its data.
    if (it.name() != source_name) it.release_data();
  }

  auto raw_bias = [&]() -> std::vector<float> {
    if (const ModelItem* b = m.find("decoder_ff_logit_out_b"))
      if (auto v = b->to_f32()) return std::move(*v);
    return std::vector<float>(w.rows_, 0.0f);
  };

  if (!w.float_weights_.empty()) {
    FloatForm f;
    auto t = load_embedding(m.items(), w.target_name_);
    if (!t) return err(t.error());
    f.target = std::move(*t);
    if (source_name != w.target_name_) {
      auto s = load_embedding(m.items(), source_name);
      if (!s) return err(s.error());
      f.source = std::move(*s);
    }
    f.output_bias = raw_bias();
    w.float_form_ = std::move(f);
    w.is_float_ = true;
  } else {
    auto check = [](const ModelItem* it) -> Outcome<float, std::string> {
      if (!is_int8(it->dtype())) return err(trace::TraceError{trace::DTypeMismatch{"int8", it->dtype()}}.display());
      auto q = it->quant_mult();
      if (!q) return err(q.error().display());
      return *q;
    };
    auto qt = check(target);
    if (!qt) return err(qt.error());
    const ModelItem* source = m.find(source_name);
    if (!source) return err("model has no " + source_name);
    auto qs = check(source);
    if (!qs) return err(qs.error());
    auto qa = read_output_qa(m);
    if (!qa) return err(qa.error());
    auto f = std::make_unique<Int8Form>();
    f->source_name = source_name;
    f->source_inv_q = 1.0f / *qs;
    f->target_inv_q = 1.0f / *qt;
    f->qa = *qa;
    // Undoes both scalings of a product: with 4 for the activations and 64 for the weights a sum
    // comes out 256 times too large, and unquant is 1/256.
    f->unquant = 1.0f / (*qa * *qt);
    auto bias = raw_bias();
    if (bias.size() != w.rows_) return err(std::string("raw_bias length must be n"));
    auto bytes = target->int8_transposed();
    if (!bytes) return err(bytes.error().display());
    // Row lookups step through these bytes in strides of width_, so the size has to match rows
    // times width exactly.
    if (bytes->size() != w.rows_ * w.width_) return err(std::string("B length must be n * k"));
    f->raw_bias = std::move(bias);
    f->output_bytes = *bytes;
    f->rows = w.rows_;
    f->width = w.width_;
    w.int8_form_ = std::move(f);
  }
  // Moved last, because target, source and raw_bias all refer to m until here.
  w.model_ = std::move(m);
  return w;
}

const std::vector<float>& Int8Form::prepared_bias() const {
  std::call_once(prepared_once_, [&] { prepared_ = ops::prepare_bias(output_bytes, rows, width, raw_bias, unquant); });
  return prepared_;
}

const LayerNorm* Weights::layer_norm(const std::string& key) const {
  auto it = layer_norms_.find(key);
  return it == layer_norms_.end() ? nullptr : &it->second;
}

// Looks under the shared lock first, so that threads using weights already prepared do not wait
// for one another; the exclusive lock is for a missing entry. The reference outlives the lock,
// since entries are never removed and a rehash moves only the pointers.
const Weights::Int8Weight& Weights::int8_weight(const std::string& name,
                                                const std::optional<std::string>& bias_name) const {
  // The NUL keeps pairs apart that would run together: ab with c and a with bc both spell abc
  // without it.
  std::string key = name + '\0' + bias_name.value_or("");
  {
    std::shared_lock read(int8_table_->mu);
    auto it = int8_table_->by_key.find(key);
    if (it != int8_table_->by_key.end()) return *it->second;
  }
  std::unique_lock lock(int8_table_->mu);
  auto& slot = int8_table_->by_key[key];
  // Another thread may have filled the slot between the release of the shared lock and this one.
  if (slot) return *slot;
  const ModelItem* it = model_.find(name);
  if (!it) stop("missing weight " + name);
  if (it->shape().size() < 2) stop("int8 weight " + name + " has fewer than two dimensions");
  if (it->shape()[0] < 0 || it->shape()[1] < 0) stop("B length must be n * k");
  auto e = std::make_unique<Int8Weight>();
  e->k = static_cast<std::size_t>(it->shape()[0]);
  e->n = static_cast<std::size_t>(it->shape()[1]);
  auto bytes = it->int8_transposed();
  if (!bytes) stop(labelled("int8 weight", bytes.error()));
  auto qw = it->quant_mult();
  if (!qw) stop(labelled("weight quant mult", qw.error()));
  const ModelItem* qa_item = model_.find(name + "_QuantMultA");
  std::optional<std::vector<float>> qa;
  if (qa_item)
    if (auto v = qa_item->to_f32(); v && !v->empty()) qa = std::move(*v);
  if (!qa) stop("missing " + name + "_QuantMultA");
  std::vector<float> bias(e->n, 0.0f);
  if (bias_name) {
    const ModelItem* b = model_.find(*bias_name);
    auto v = b ? b->to_f32() : Outcome<std::vector<float>, trace::TraceError>(err(trace::TraceError{}));
    if (!b || !v) stop("missing bias " + *bias_name);
    bias = std::move(*v);
  }
  if (bytes->size() != e->n * e->k) stop("B length must be n * k");
  if (bias.size() != e->n) stop("raw_bias length must be n");
  e->bytes = *bytes;
  e->qa = (*qa)[0];
  e->unquant = 1.0f / (e->qa * *qw);
  e->prepared_bias = ops::prepare_bias(e->bytes, e->n, e->k, bias, e->unquant);
  slot = std::move(e);
  return *slot;
}

std::vector<float> Weights::affine(const std::string& name, std::span<const float> x, std::size_t m,
                                   const std::optional<std::string>& bias_name) const {
  if (is_float_) {
    auto it = float_weights_.find(name);
    if (it == float_weights_.end()) stop("missing float weight " + name);
    FloatWeight& f = *it->second;
    // A Stop thrown inside leaves the flag unset, so the bias is looked up again on the next call
    // instead of staying empty.
    std::call_once(f.bias_once, [&] {
      if (!bias_name) {
        f.bias.assign(f.n, 0.0f);
        return;
      }
      const ModelItem* b = model_.find(*bias_name);
      if (!b) stop("missing bias " + *bias_name);
      auto v = b->to_f32();
      if (!v) stop("missing bias " + *bias_name);
      f.bias = std::move(*v);
    });
    std::vector<float> out;
    ops::affine_f32_into(x, m, f.k, f.values, f.n, f.bias, out);
    return out;
  }
  const Int8Weight& w = int8_weight(name, bias_name);
  if (x.size() != m * w.k) stop("A length must be m * k");
  auto a = ops::prepare_a(x, w.qa);
  return ops::intgemm_affine(a, m, w.k, w.bytes, w.n, w.unquant, w.prepared_bias);
}

void Weights::dequant_row_into(const std::string& name, std::size_t row, std::span<float> out, float s) const {
  const ModelItem* it = model_.find(name);
  if (!it) stop("embedding param");
  auto bytes = it->int8_transposed();
  if (!bytes) stop(labelled("int8 embedding", bytes.error()));
  // The division runs before the test for a zero width, hence the max. 12 bytes of width 4 allow
  // rows 0 to 2, and row 3 stops.
  if (row >= bytes->size() / std::max<std::size_t>(width_, 1) || width_ == 0)
    stop("token id " + std::to_string(row) + " outside the embedding " + name);
  const std::size_t count = std::min(out.size(), width_);
  const std::int8_t* r = bytes->data() + row * width_;
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(r[i]) * s;
}

std::optional<float> Weights::output_wemb_qmult() const {
  // The int8 form stores only the reciprocal, so it is inverted back, which may differ from the
  // file's value in the last bit. A float model can still answer below if its target table is
  // int8.
  if (int8_form_) return 1.0f / int8_form_->target_inv_q;
  const ModelItem* it = model_.find(target_name_);
  if (!it || !is_int8(it->dtype())) return std::nullopt;
  auto q = it->quant_mult();
  if (!q) return std::nullopt;
  return *q;
}

bool Weights::output_wemb_int8_row(std::size_t row, std::span<std::int8_t> out) const {
  const ModelItem* it = model_.find(target_name_);
  if (!it || !is_int8(it->dtype())) return false;
  auto bytes = it->int8_transposed();
  // Unlike in dequant_row_into, a bad row or size is reported by false, and out stays unwritten.
  // The zero test comes first to guard the division.
  if (!bytes || out.size() != width_ || width_ == 0 || row >= bytes->size() / width_) return false;
  std::copy_n(bytes->data() + row * width_, width_, out.data());
  return true;
}

void Weights::full_logits_batch_into(std::span<const float> h, std::size_t b, std::vector<float>& out) const {
  // create() fills exactly one form, so without the int8 one float_form_ is set. h holds b rows of
  // width_ values, and out gets rows_ logits for each.
  if (int8_form_) {
    const ModelItem* it = model_.find(target_name_);
    auto bytes = it->int8_transposed();
    if (!bytes) stop(labelled("int8 embedding", bytes.error()));
    auto a = ops::prepare_a(h, int8_form_->qa);
    out = ops::intgemm_affine(a, b, width_, *bytes, rows_, int8_form_->unquant, int8_form_->prepared_bias());
    return;
  }
  ops::project_f32_into(h, b, width_, float_form_->target, rows_, float_form_->output_bias, out);
}

}  // namespace varnel::pemlox::weights
