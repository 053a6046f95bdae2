/*
 * Tests the SentencePiece vocabulary reader in two ways. The first tests build tiny model files in
 * memory with write_spm and check normalizing, encoding and decoding against expected ids and
 * text; a piece's id is its position in the list. The SpmTools tests then train real models with
 * the command-line tools and compare ids and decoded text line by line. That part needs spm_train,
 * spm_encode and spm_decode on the path, and a shared temporary directory that is filled before
 * its first test and removed after its last.
 */
#include "pemlox/spm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/pemlox/command.h"
#include "tests/pemlox/spm_writer.h"

namespace varnel::pemlox::spm {
namespace {

using testing::Piece;
using testing::write_spm;

// Callers pass temporary strings and use the result after those are gone, so the vocabulary must
// not keep pointing into the bytes.
SpmVocab vocab(const std::string& bytes) {
  return SpmVocab::from_bytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

const std::string kU = "\xE2\x96\x81";  // ▁

TEST(Spm, SegmentsWithUnknownsAndByteFallback) {
  auto v = vocab(write_spm({{kU + "a", -1}, {"b", -2}, {"<unk>", 0, 2}}));
  EXPECT_EQ(v.normalizer.normalize("a b"), kU + "a" + kU + "b");
  // The normalized text is ▁a▁b. ▁a is id 0, the second ▁ has no piece of its own and becomes the
  // unknown id 2, and b is id 1.
  EXPECT_EQ(v.encode("a b"), (std::vector<std::uint32_t>{0, 2, 1}));
  EXPECT_EQ(v.normalizer.normalize("  hello   world  "), kU + "hello" + kU + "world");
  EXPECT_EQ(v.unk_id, 2u);
  EXPECT_EQ(v.eos_id, 0u);  // no "</s>"

  // The two fixed pieces take ids 0 and 1, so the byte pieces passed in start at 2. Switching the
  // dummy prefix off keeps a leading ▁ out of the results.
  auto bytes = [](std::vector<std::string> extra) {
    std::vector<Piece> p = {{"<unk>", 0, 2}, {kU, -1}};
    for (auto& e : extra) p.push_back({e, 0, 6});
    return vocab(write_spm(p, testing::SpecFlags{.dummy = false}));
  };
  auto both = bytes({"<0xC3>", "<0xA9>"});
  // One two-byte character yields two tokens, and both carry the span of the whole character, 0 to
  // 2, not of their own byte.
  EXPECT_EQ(both.viterbi_with_offsets("\xC3\xA9"), (std::vector<TokenSpan>{{2, 0, 2}, {3, 0, 2}}));
  // With only one of the two bytes listed, the listed one is kept and the other adds nothing. The
  // unknown id appears only when neither has a piece.
  EXPECT_EQ(bytes({"<0xC3>"}).encode("\xC3\xA9"), std::vector<std::uint32_t>{2});
  EXPECT_EQ(bytes({}).encode("\xC3\xA9"), std::vector<std::uint32_t>{0});
}

TEST(Spm, TiesKeepTheEarliestStartAndThePieceOverTheUnknown) {
  // "ab" as a + b (−1 −1) or as ab (−2): equal totals, the last piece that
  // starts earliest wins, so "ab" itself.
  auto v = vocab(write_spm({{"a", -1}, {"b", -1}, {"ab", -2}, {"<unk>", 0, 2}}, testing::SpecFlags{.dummy = false}));
  EXPECT_EQ(v.encode("ab"), std::vector<std::uint32_t>{2});
}

TEST(Spm, FlagsAndDefaults) {
  auto plain = vocab(write_spm({{"x", 0}}, testing::SpecFlags{.dummy = false}));
  EXPECT_EQ(plain.normalizer.normalize("hello"), "hello");
  auto keep = vocab(write_spm({{"x", 0}}, testing::SpecFlags{.dummy = true, .remove = false}));
  // Three markers lead, one from the dummy prefix and two from the spaces that are no longer
  // trimmed; the two trailing spaces stay as well.
  EXPECT_EQ(keep.normalizer.normalize("  a  "), kU + kU + kU + "a" + kU + kU);
  auto unescaped = vocab(write_spm({{"x", 0}}, testing::SpecFlags{.escape = false}));
  // Without escaping the prefix is a plain space, while runs are still collapsed and the end
  // trimmed.
  EXPECT_EQ(unescaped.normalizer.normalize(" a  b "), " a b");
  // The stray FF and the cut-off C3 each become their own replacement character.
  EXPECT_EQ(plain.normalizer.normalize("a\xFF\xC3"), "a\uFFFD\uFFFD");

  // Empty input still parses into a usable vocabulary without pieces: encoding falls back to
  // unknown id 1, decoding skips ids that have no piece, and min_score keeps its starting value,
  // the largest float.
  auto none = vocab("");
  EXPECT_EQ(none.encode("ab"), (std::vector<std::uint32_t>{1, 1, 1}));  // ▁, a, b
  EXPECT_EQ(none.decode(std::vector<std::uint32_t>{0, 1, 5}), "");
  EXPECT_EQ(none.min_score, 3.4028235e38f);

  // Names are parsed leniently: a plus sign and leading zeros are accepted, so ids 1 and 2 stand
  // for 4A and 41. ZZ is not hexadecimal and 100 does not fit a byte, so neither is listed.
  auto v = vocab(write_spm({{"<0xZZ>", 0, 6}, {"<0x+4A>", 0, 6}, {"<0x0041>", 0, 6}, {"<0x100>", 0, 6}}));
  EXPECT_FALSE(v.byte_ids[0xFF]);
  EXPECT_EQ(v.byte_ids[0x4A], 1u);
  EXPECT_EQ(v.byte_ids[0x41], 2u);
  int listed = 0;
  for (auto& b : v.byte_ids) listed += b.has_value();
  EXPECT_EQ(listed, 2);
}

TEST(Spm, DecodeJoinsPiecesAndByteRuns) {
  auto v = vocab(write_spm({{kU + "Hello"},
                            {"</s>", 0, 3},
                            {kU + "world"},
                            {"<0xE3>", 0, 6},
                            {"<0x81>", 0, 6},
                            {"<0x82>", 0, 6},
                            {"<unk>", 0, 2},
                            {"<0xFF>", 0, 6}}));
  EXPECT_EQ(v.decode(std::vector<std::uint32_t>{0, 1, 2}), "Hello world");
  EXPECT_EQ(v.decode(std::vector<std::uint32_t>{}), "");
  // Byte pieces 3, 4 and 5 are gathered into E3 81 82 before being read as UTF-8, which gives one
  // character. Decoding them one at a time would give three replacement characters.
  EXPECT_EQ(v.decode(std::vector<std::uint32_t>{0, 3, 4, 5, 2}), "Hello\u3042 world");
  // E3 81 is an unfinished sequence and becomes one replacement character, and FF becomes another.
  // The unknown piece 6 and the out-of-range id 99 add nothing.
  EXPECT_EQ(v.decode(std::vector<std::uint32_t>{3, 4, 7, 6, 99}), "\uFFFD\uFFFD");
  EXPECT_EQ(v.eos_id, 1u);
}

TEST(Spm, TruncatedFilesKeepWhatWasRead) {
  auto full = write_spm({{"a", -1}, {"bb", -2}, {"ccc", -3}});
  // Every cut is tried, including inside a tag, a length or a score. A cut may lose pieces but
  // must neither fail nor invent any.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    auto v = vocab(full.substr(0, n));
    EXPECT_LE(v.size(), 3u);
    (void)v.encode("abc bb");
  }
  EXPECT_EQ(vocab(full).size(), 3u);
}

// Against the SentencePiece tools, on vocabularies trained at test time.
class SpmTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs going on at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("pemlox-spm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream corpus(dir_ / "corpus.txt");
    for (int r = 0; r < 30; ++r)
      for (const auto& l : lines()) corpus << l << "\n";
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::vector<std::string> lines() {
    return {
        "The quick brown fox jumps over the lazy dog.",
        "Hello, world! How are you today?",
        "Der schnelle braune Fuchs springt über den faulen Hund.",
        "Grüße aus Köln: Straße, Maße, Ärger.",
        "Съешь же ещё этих мягких французских булок, да выпей чаю.",
        "Привет, мир! Как дела?",
        "いろはにほへと ちりぬるを わかよたれそ",
        "今日はいい天気ですね。東京へ行きます。",
        "我们今天去北京。你好，世界！",
        "中文句子，简体字和標點符號。",
        "Emoji: 😀 🚀 👍🏽 and ❤️ in text.",
        "Fullwidth ＡＢＣ and ｶﾀｶﾅ and ① ligature ﬁ.",
    };
  }
  static std::vector<std::string> probes() {
    // A probe must not contain a newline, since compare feeds the tools one probe per line. The
    // control-character literal is split because a hex escape would otherwise swallow the
    // following c as a digit.
    auto p = lines();
    p.insert(p.end(), {"  leading and   runs of    spaces  ",
                       "tab\there\x01"
                       "control\x7f"
                       "chars\x1b",
                       "unseen 🦄 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 ꙮ 鬱", "", " ",
                       "mixed English и русский 日本語 中文 🙂"});
    return p;
  }

  static std::string run(const std::string& cmd) { return testing::run_command(cmd); }

  static std::filesystem::path train(const std::string& name, const std::string& flags) {
    auto prefix = dir_ / name;
    // Turning the hard limit off lets training finish with fewer than 400 pieces, which a corpus
    // this small may require.
    run("spm_train --minloglevel=2 --input=" + (dir_ / "corpus.txt").string() + " --model_prefix=" + prefix.string() +
        " --vocab_size=400 --hard_vocab_limit=false --model_type=unigram --character_coverage=0.98 " + flags +
        " >/dev/null 2>&1");
    return prefix.string() + ".model";
  }

  // Returns how many probes held unknown characters.
  static int compare(const std::filesystem::path& model) {
    int unknown_lines = 0;
    std::ifstream f(model, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    auto v = vocab(bytes);
    auto in = dir_ / "probe.txt";
    {
      // The inner block closes the file, so everything is flushed before the tools read it.
      std::ofstream p(in, std::ios::binary);
      for (const auto& l : probes()) p << l << "\n";
    }
    std::istringstream want(run("spm_encode --model=" + model.string() + " --output_format=id < " + in.string()));
    // The tools decode their own ids, and v.decode below gets those same ids, so a difference in
    // encoding cannot hide or cause one in decoding.
    std::string decoded_want = run("spm_encode --model=" + model.string() + " --output_format=id < " + in.string() +
                                   " | spm_decode --model=" + model.string() + " --input_format=id");
    std::istringstream dec(decoded_want);
    for (const auto& l : probes()) {
      std::string line, dline;
      // Both streams advance one line per probe, even for empty probes, which keeps them in step.
      std::getline(want, line);
      std::getline(dec, dline);
      std::vector<std::uint32_t> ids;
      std::istringstream ls(line);
      for (std::uint32_t id; ls >> id;) ids.push_back(id);
      auto got = v.encode(l);
      bool has_unk = std::find(got.begin(), got.end(), v.unk_id) != got.end();
      // The tools bundle a run of unknown characters into one id; ours
      // keeps one per character. Everything else is equal.
      if (has_unk) {
        // Only neighbouring unknowns are merged: {5, unk, unk, 7} becomes {5, unk, 7}.
        got.erase(std::unique(got.begin(), got.end(), [&](auto a, auto b) { return a == v.unk_id && b == v.unk_id; }),
                  got.end());
        ++unknown_lines;
      }
      EXPECT_EQ(got, ids) << model.filename() << ": " << l;
      // The tools print an unknown id as " \u2047 "; ours leaves it out.
      // Ours also trims all leading white space, the tools one dummy prefix.
      if (!has_unk) {
        // On a blank line the search returns npos, and the erase then clears the whole line.
        dline.erase(0, dline.find_first_not_of(" "));
        EXPECT_EQ(v.decode(ids), dline) << model.filename() << ": " << l;
      }
    }
    return unknown_lines;
  }

  static std::filesystem::path dir_;
};
std::filesystem::path SpmTools::dir_;

TEST_F(SpmTools, EncodeAndDecodeMatchTheTools) {
  // Without byte fallback the unseen characters must give unknowns, which also shows that the
  // merging branch in compare ran. With fallback every byte has a piece, so the count must be
  // zero.
  EXPECT_GT(compare(train("plain", "")), 0);
  EXPECT_EQ(compare(train("bytes", "--byte_fallback=true")), 0);
  EXPECT_EQ(compare(train("nodummy", "--add_dummy_prefix=false --byte_fallback=true")), 0);
  EXPECT_EQ(compare(train("keepspace", "--remove_extra_whitespaces=false --byte_fallback=true")), 0);
  // The count is not checked here, but the comparisons inside compare still are.
  compare(train("identity", "--normalization_rule_name=identity"));
}

}  // namespace
}  // namespace varnel::pemlox::spm
