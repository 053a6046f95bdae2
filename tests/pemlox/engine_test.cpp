// The engine on tiny generated models, against the numpy reference of
// make_model.py, and on models designed to show one rule each.
#include "pemlox/engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "pemlox/ops.h"
#include "pemlox/stop.h"
#include "tests/pemlox/command.h"

namespace varnel::pemlox {
namespace {

namespace fs = std::filesystem;

using testing::run_command;
std::string run(const std::string& cmd) { return run_command(cmd); }

// Trains one small vocabulary for the whole suite and keeps it in static members, as training per
// test would be slow. The tests generate their models into subfolders of dir_, whose name holds
// the process id so that parallel runs don't collide.
class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("pemlox-engine-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    {
      // The inner scope closes the stream, which flushes the corpus to disk before spm_train reads
      // it.
      std::ofstream corpus(dir_ / "corpus.txt");
      const char* lines[] = {"the cat sat on the mat.", "a dog ran in the park!", "we read comics every night.",
                             "hello there, how are you?", "the quick brown fox jumps over the lazy dog."};
      for (int r = 0; r < 40; ++r)
        for (auto* l : lines) corpus << l << "\n";
    }
    // With hard_vocab_limit=false the trainer may stop short of 320 pieces. Models must therefore
    // be sized by spm_->size(), never by the number given here.
    run("spm_train --minloglevel=2 --input=" + (dir_ / "corpus.txt").string() + " --model_prefix=" +
        (dir_ / "vocab").string() + " --vocab_size=320 --hard_vocab_limit=false --byte_fallback=true >/dev/null 2>&1");
    vocab_ = dir_ / "vocab.model";
    std::ifstream f(vocab_, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    spm_ = new spm::SpmVocab(spm::SpmVocab::from_bytes(b));
  }
  static void TearDownTestSuite() {
    fs::remove_all(dir_);
    delete spm_;
  }

  // Generates a model folder; `args` go to make_model.py.
  static fs::path make(const std::string& name, const std::string& args) {
    // The vocabulary size and end id are passed on so that the model's output rows match the
    // vocabulary it is loaded with. Reusing a name writes into the same folder again.
    auto out = dir_ / name;
    run(std::string(PEMLOX_PYTHON) + " " + VARNEL_SOURCE_DIR + "/tests/pemlox/make_model.py " + out.string() +
        " --vocab " + std::to_string(spm_->size()) + " --eos " + std::to_string(spm_->eos_id) + " " + args);
    return out;
  }
  // The same file serves as source and target vocabulary, which makes the engine treat them as
  // shared. A failed load throws, so the calling test ends with the error text instead of going on
  // without an engine. With shortlist set, the folder must hold a lex.bin.
  static Engine load(const fs::path& folder, bool shortlist = false) {
    auto e = Engine::load_mmapped(folder / "model.bin", vocab_, vocab_);
    if (!e) throw std::runtime_error(e.error());
    if (!shortlist) return std::move(*e);
    auto s = shortlist::Shortlist::load(folder / "lex.bin");
    if (!s) throw std::runtime_error(s.error());
    return Engine::with_shortlist(std::move(*e), std::move(*s));
  }
  static nlohmann::json reference(const fs::path& folder) {
    std::ifstream f(folder / "reference.json");
    return nlohmann::json::parse(f);
  }

  // A source word that is one piece, and a target piece that starts a word.
  static std::uint32_t word_piece(std::string& word) {
    // The three bytes are U+2581, SentencePiece's word-start mark, and substr(3) strips them; a
    // size above 4 leaves at least two bytes of word. Encoding the word once and twice must give
    // one and two pieces, because the window tests count on n words being n pieces.
    for (std::uint32_t id = 0; id < spm_->size(); ++id) {
      const std::string& p = spm_->pieces[id];
      if (spm_->types[id] != spm::PieceType::Normal || p.size() <= 4 || !p.starts_with("\xE2\x96\x81")) continue;
      word = p.substr(3);
      if (spm_->encode(word).size() == 1 && spm_->encode(word + " " + word).size() == 2) return id;
    }
    throw std::runtime_error("no one-piece word");
  }

  static fs::path dir_, vocab_;
  static spm::SpmVocab* spm_;
};
fs::path EngineTest::dir_, EngineTest::vocab_;
spm::SpmVocab* EngineTest::spm_;

// Greedy ids equal the reference's and every step's logits agree.
void expect_reference(const Engine& e, const nlohmann::json& ref, const std::string& what) {
  for (const auto& c : ref["cases"]) {
    std::vector<std::uint32_t> src = c["source"].get<std::vector<std::uint32_t>>();
    std::vector<std::uint32_t> want = c["ids"].get<std::vector<std::uint32_t>>();
    // This checks the whole greedy loop; the code below then replays the same source step by step
    // to compare the numbers behind each choice.
    EXPECT_EQ(e.greedy(src), want) << what;
    auto enc = e.encode(src);
    auto mem = e.memory(enc, src.size());
    auto cands = e.candidates(src);
    // The reference has null here when the model was made without a shortlist, and then the logits
    // cover the whole vocabulary.
    if (!c["candidates"].is_null()) {
      EXPECT_EQ(cands->ids, c["candidates"].get<std::vector<std::uint32_t>>()) << what;
    }
    // Each decoder layer has its own state, starting at zero. decode_step updates them in place,
    // so the steps must run in order on the same vectors.
    std::vector<std::vector<float>> states(e.dec_depth(), std::vector<float>(e.dim(), 0.0f));
    std::uint32_t prev = e.trg_vocab().eos_id;
    const auto& steps = c["logits"];
    for (std::size_t t = 0; t < steps.size(); ++t) {
      auto row = e.decode_step(prev, t, mem, states);
      auto got = e.logits(row, cands ? &*cands : nullptr);
      auto exp = steps[t].get<std::vector<float>>();
      ASSERT_EQ(got.size(), exp.size()) << what;
      // The tolerance grows with the value: 0.002 near zero, but 0.02 for an expected logit of 9.
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], exp[i], 2e-3 * (1 + std::abs(exp[i]))) << what << " step " << t << " logit " << i;
      // The next input is the reference's id, not the engine's own choice, so a mismatch is
      // reported at the step where it arises. There may be more steps than ids, hence the bound.
      if (t < want.size()) prev = want[t];
    }
  }
}

TEST_F(EngineTest, MatchesTheReferenceForwardPass) {
  // Sources of four, seven and one ids, each closed by 2, the default end id of spm_train. The
  // last one is an empty sentence with nothing but its end.
  const std::string cases = " --case 5,9,14,2 --case 30,31,40,41,50,8,2 --case 2";
  struct Variant {
    std::string name, args;
    bool shortlist;
  };
  // The variants cross float and int8 weights, joint and separate parameters, and full and
  // shortlisted output. The last one has 3 heads on 14 dimensions, which do not divide evenly.
  std::vector<Variant> variants = {
      {"float", "--kind float --seed 3", false},
      {"float-separate", "--kind float --separate --seed 4", false},
      {"int8", "--kind int8 --seed 5", false},
      {"int8-separate", "--kind int8 --separate --seed 6", false},
      {"float-lex", "--kind float --seed 7 --shortlist 4 --shared-vocab", true},
      {"int8-lex", "--kind int8 --seed 8 --shortlist 4 --shared-vocab", true},
      {"int8-separate-lex", "--kind int8 --separate --seed 9 --shortlist 0 --shared-vocab", true},
      {"float-heads3", "--kind float --seed 10 --dim 14 --heads 3 --enc 1 --dec 3", false},
  };
  for (const auto& v : variants) {
    auto folder = make(v.name, v.args + cases);
    expect_reference(load(folder, v.shortlist), reference(folder), v.name);
  }
}

TEST_F(EngineTest, ModelWithoutConfigurationUsesTheDefaultSizes) {
  // With no configuration in the model the engine has to fall back on its built-in sizes. Matching
  // the reference shows that the generated tensors really have those sizes.
  auto folder = make("defaults", "--kind int8 --no-yml --seed 11 --case 7,8,2");
  auto e = load(folder);
  EXPECT_EQ(e.dim(), 384u);
  EXPECT_EQ(e.heads(), 8u);
  EXPECT_EQ(e.enc_depth(), 6u);
  EXPECT_EQ(e.dec_depth(), 4u);
  expect_reference(e, reference(folder), "defaults");
}

TEST_F(EngineTest, DesignedOutputs) {
  // An end-of-sentence bias ends every window at once.
  auto eos = load(make("eos", "--kind int8 --bias-on " + std::to_string(spm_->eos_id)));
  EXPECT_EQ(eos.translate_long("the cat sat on the mat."), "");
  EXPECT_EQ(eos.translate_long("  \n "), "  \n ");
  EXPECT_EQ(eos.translate_long(""), "");

  std::string word;
  const std::uint32_t x = word_piece(word);
  // The bias makes this model pick the same word at every step and never the end id, so only the
  // length limit stops it. That turns output length into a measure of how the input was windowed.
  auto constant = load(make("constant", "--kind int8 --bias-on " + std::to_string(x)));
  // The limit is 2n + 4, capped at 256: 1 gives 6, 3 gives 10, and 126 gives exactly 256. From 127
  // on the cap takes over, as 2 * 127 + 4 would be 258.
  for (std::size_t n : {1, 3, 126, 127, 128}) {
    std::vector<std::uint32_t> ids(n, 5);
    EXPECT_EQ(constant.greedy(ids).size(), std::min<std::size_t>(2 * n + 4, 256)) << n;
  }
  // 127 pieces are one window of 128 ids (256 ids out); 128 pieces are two,
  // of 127 and 1 pieces (256 + 8), joined with one space.
  auto words = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += (i ? " " : "") + word;
    return t;
  };
  ASSERT_EQ(spm_->encode(words(127)).size(), 127u);
  auto count = [](const std::string& s) {
    std::istringstream in(s);
    std::size_t n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
  };
  auto one = constant.translate_within_window(words(127));
  // The second window holds one piece and the end id, so n is 2 and the output is 2 * 2 + 4 = 8
  // words. Added to 256 from the first window this makes the 264 below.
  auto two = constant.translate_within_window(words(128));
  EXPECT_EQ(count(one), 256u);
  EXPECT_EQ(count(two), 264u);
  EXPECT_EQ(two, one + " " + words(8));

  // Sentences keep what lies between and around them.
  auto t = constant.translate_long("  Hi there.\nBye now!  ");
  // The sentence's pieces plus its end id are the n of the length rule. The leading spaces and the
  // newline must come through untranslated.
  std::string w6 = words(2 * (spm_->encode("Hi there.").size() + 1) + 4);
  EXPECT_EQ(t.substr(0, 2 + w6.size() + 1), "  " + w6 + "\n");
  EXPECT_TRUE(t.ends_with("  "));

  // Equal logits: the lowest id, and the earliest candidate.
  auto tie = load(make("tie", "--kind int8 --flat-output --bias-on 9 --bias-on 6 --shortlist 8"));
  std::vector<std::uint32_t> src = {5, 9, spm_->eos_id};
  EXPECT_EQ(tie.greedy(src)[0], 6u);
  // Generated again with the same arguments, this time loaded with its shortlist, so that the tie
  // is broken among candidates.
  auto tie_lex = load(make("tie", "--kind int8 --flat-output --bias-on 9 --bias-on 6 --shortlist 8"), true);
  EXPECT_EQ(tie_lex.greedy(src)[0], 6u);
  auto ftie = load(make("ftie", "--kind float --flat-output --bias-on 9 --bias-on 6"));
  EXPECT_EQ(ftie.greedy(src)[0], 6u);
}

TEST_F(EngineTest, FirstStepIgnoresTheStartIdAndSharedVocabularyAdmitsSourceIds) {
  auto folder = make("lexshared", "--kind int8 --seed 12 --shortlist 0");
  auto e = load(folder, true);
  EXPECT_TRUE(e.shared_vocab());
  std::vector<std::uint32_t> src = {40, 41, spm_->eos_id};
  auto cands = e.candidates(src);
  // binary_search needs the candidate ids in ascending order, so this relies on that order as well
  // as on the source ids being present.
  for (auto id : src) EXPECT_TRUE(std::binary_search(cands->ids.begin(), cands->ids.end(), id)) << id;
  auto enc = e.encode(src);
  auto mem = e.memory(enc, src.size());
  // Two sets of states are needed because decode_step writes to them; sharing one would start the
  // second call from the first one's result.
  std::vector<std::vector<float>> s1(e.dec_depth(), std::vector<float>(e.dim())), s2 = s1;
  // Start ids 3 and 17 must give the same row at step 0, so what the caller passes as the first
  // previous id has no effect.
  EXPECT_EQ(e.decode_step(3, 0, mem, s1), e.decode_step(17, 0, mem, s2));
  // Identical bytes under another path count as a separate vocabulary.
  auto copy = fs::path(folder / "vocab-copy.model");
  fs::copy_file(vocab_, copy);
  auto separate = Engine::load_mmapped(folder / "model.bin", vocab_, copy);
  ASSERT_TRUE(separate);
  EXPECT_FALSE(separate->shared_vocab());
}

// Keys and values projected once per window, prepared candidate rows and
// the int8 weight table give the bits of doing it all in every step.
TEST_F(EngineTest, CachesAreBitIdentical) {
  auto folder = make("cache", "--kind int8 --seed 13 --shortlist 2");
  auto e = load(folder, true);
  std::vector<std::uint32_t> src = {11, 12, 13, spm_->eos_id};
  auto enc = e.encode(src);
  auto mem = e.memory(enc, src.size());
  // Both sets start at zero and advance side by side, one through decode_step and one through the
  // layer-by-layer computation below. A difference in an earlier step would carry into the later
  // ones.
  std::vector<std::vector<float>> cached(e.dec_depth(), std::vector<float>(e.dim(), 0.0f)), fresh = cached;
  const auto& w = e.weights();
  std::uint32_t prev = 4;
  for (std::size_t t = 0; t < 3; ++t) {
    auto row = e.decode_step(prev, t, mem, cached);
    std::vector<float> x;
    std::uint32_t id[1] = {prev};
    // Recomputes one decoder step from its parts: embedding, recurrent cell, attention over the
    // encoder output, feed-forward. Each layer's output is the next one's input, and layer names
    // count from 1 while the states count from 0.
    e.embed_into(id, t, true, x);
    for (std::size_t l = 1; l <= e.dec_depth(); ++l) {
      const std::string p = "decoder_l" + std::to_string(l);
      auto c = ops::highway(fresh[l - 1], w.affine(p + "_rnn_W", x, 1, std::nullopt),
                            w.affine(p + "_rnn_Wf", x, 1, p + "_rnn_bf"));
      // The state is stored before negative values are clamped. Storing it after the clamp would
      // feed different numbers into the next step.
      fresh[l - 1] = c;
      for (auto& v : c) v = std::max(v, 0.0f);
      auto y = e.postnorm(c, x, p + "_rnn_ffn");
      // Here multihead projects keys and values from the encoder output anew, which decode_step
      // avoids by taking them from mem.
      auto z = e.postnorm(e.multihead(p + "_context", y, 1, enc, src.size()), y, p + "_context_Wo");
      x = e.ffn(p + "_ffn", z, 1);
    }
    // Exact equality of floats, not a tolerance: a cache may save work but must not change a
    // single result.
    ASSERT_EQ(row, x) << t;

    // Candidate logits the long way: rows copied, bias prepared, per step.
    auto cands = e.candidates(src);
    // Inputs are scaled by qa and weights by qb, so an integer product is brought back to a real
    // value by dividing by qa * qb.
    const float qb = *w.output_wemb_qmult(), qa = *weights::read_output_qa(w.model());
    const float unquant = 1.0f / (qb * qa);
    auto bias = *w.model().find("decoder_ff_logit_out_b")->to_f32();
    std::vector<std::int8_t> sel(cands->ids.size() * w.width());
    std::vector<float> pb(cands->ids.size());
    for (std::size_t k = 0; k < cands->ids.size(); ++k) {
      std::span<std::int8_t> r(sel.data() + k * w.width(), w.width());
      ASSERT_TRUE(w.output_wemb_int8_row(cands->ids[k], r));
      std::int64_t sum = 0;
      for (auto b : r) sum += b;
      // The first term takes back a shift of 127 on the inputs: (a + 127) * b exceeds a * b by 127
      // times the row sum. With a row sum of 10 and unquant 0.01 it is -12.7. It depends on the
      // weights alone, so it can be prepared once per row.
      pb[k] = static_cast<float>(sum) * (unquant * -127.0f) + bias[cands->ids[k]];
    }
    auto want = ops::intgemm_affine(ops::prepare_a(row, qa), 1, w.width(), sel, cands->ids.size(), unquant, pb);
    ASSERT_EQ(e.logits(row, &*cands), want);
    // The model's own choice feeds the next step, so the comparison follows a real decoding run.
    prev = e.project_argmax(row, &*cands);
  }
  // One weight through the table and straight from the model.
  const auto* wq = w.model().find("encoder_l1_self_Wq");
  const float q = *wq->quant_mult();
  // The input multiplier is a tensor of its own, named after the weight, while the weight's
  // multiplier q comes from the weight item itself.
  const float qa = (*w.model().find("encoder_l1_self_Wq_QuantMultA")->to_f32())[0];
  const float u = 1.0f / (qa * q);
  auto b = *w.model().find("encoder_l1_self_bq")->to_f32();
  auto pbias = ops::prepare_bias(*wq->int8_transposed(), e.dim(), e.dim(), b, u);
  auto direct =
      ops::intgemm_affine(ops::prepare_a(enc, qa), src.size(), e.dim(), *wq->int8_transposed(), e.dim(), u, pbias);
  // Asked for twice, so that at least one call reads an entry already in the table; both must
  // equal the direct product.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(w.affine("encoder_l1_self_Wq", enc, src.size(), "encoder_l1_self_bq"), direct);
}

TEST_F(EngineTest, ThreadsSharingOneEngineMatchASerialRun) {
  auto e = load(make("threads", "--kind int8 --seed 14 --shortlist 4"), true);
  std::vector<std::string> texts = {"the cat sat on the mat.",
                                    "a dog ran in the park! we read comics.",
                                    "hello there, how are you?",
                                    "the quick brown fox.",
                                    "every night.",
                                    "on the mat",
                                    "how are you? fine.",
                                    "lazy dog"};
  std::vector<std::string> serial;
  for (const auto& t : texts) serial.push_back(e.translate_long(t));
  // Sized before the threads start, so the slots never move. Thread i writes slots i, i + 8 and i
  // + 16 and no other thread touches them, so no lock is needed. With eight texts this means that
  // each thread translates its own text three times while the others run theirs.
  std::vector<std::string> parallel(texts.size() * 3);
  std::vector<std::thread> pool;
  for (std::size_t i = 0; i < 8; ++i)
    pool.emplace_back([&, i] {
      for (std::size_t j = i; j < parallel.size(); j += 8) parallel[j] = e.translate_long(texts[j % texts.size()]);
    });
  // The join has to come before the comparison, since the results are complete only then.
  for (auto& t : pool) t.join();
  for (std::size_t j = 0; j < parallel.size(); ++j) EXPECT_EQ(parallel[j], serial[j % texts.size()]);
}

TEST_F(EngineTest, ModelsThatDoNotFitStopTheTranslation) {
  auto folder = make("nofit", "--kind float --seed 15");
  auto e = load(folder);
  // The id lies past the end of the vocabulary, so there is no embedding row for it and the engine
  // must throw rather than read beyond the table.
  std::vector<std::uint32_t> bad = {static_cast<std::uint32_t>(spm_->size() + 5), spm_->eos_id};
  EXPECT_THROW(e.greedy(bad), Stop);
  // The generated model has no decoder layer 9. The message must name the exact tensor, and
  // ADD_FAILURE catches the case where nothing is thrown.
  try {
    (void)e.postnorm(std::vector<float>(e.dim()), std::vector<float>(e.dim()), "decoder_l9_rnn_ffn");
    ADD_FAILURE();
  } catch (const Stop& s) {
    EXPECT_STREQ(s.what(), "missing decoder_l9_rnn_ffn_ln_scale");
  }
  // A missing vocabulary gives the bare system message, while a missing model file adds the model
  // reader's prefix.
  auto missing = Engine::load_mmapped(folder / "model.bin", folder / "nope.model", vocab_);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto nomodel = Engine::load_mmapped(folder / "nope.bin", vocab_, vocab_);
  EXPECT_EQ(nomodel.error(), "i/o error reading trace: No such file or directory");
}

}  // namespace
}  // namespace varnel::pemlox
