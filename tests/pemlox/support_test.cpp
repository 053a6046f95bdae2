// Shortlists, sentence spans and the checks of downloaded model files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "pemlox/cache.h"
#include "pemlox/model_files.h"
#include "pemlox/segment.h"
#include "pemlox/shortlist.h"
#include "tests/pemlox/command.h"
#include "tests/pemlox/model_writer.h"

namespace varnel::pemlox {
namespace {

using testing::put32;
using testing::put64;

// Six 64-bit words form the header, the last two being the counts; the 64-bit offsets and the
// 32-bit ids follow. The counts come from the vectors, so they match the data, while the offsets
// are written unchecked.
std::vector<std::uint8_t> shortlist_file(std::uint64_t first, const std::vector<std::uint64_t>& offsets,
                                         const std::vector<std::uint32_t>& ids) {
  std::vector<std::uint8_t> b;
  for (std::uint64_t v : {std::uint64_t(0x1234), std::uint64_t(0), first, std::uint64_t(0),
                          std::uint64_t(offsets.size()), std::uint64_t(ids.size())})
    put64(b, v);
  for (auto o : offsets) put64(b, o);
  for (auto i : ids) put32(b, i);
  return b;
}

TEST(Shortlist, CandidatesArePaddedSortedSets) {
  // Source id 5 offers 9 and 2; id 6 is the last offset and offers nothing.
  auto s = shortlist::Shortlist::from_bytes(shortlist_file(3, {0, 0, 0, 0, 0, 0, 2}, {9, 2}));
  ASSERT_TRUE(s);
  std::vector<std::uint32_t> five = {5};
  // The first three ids are always in, 9 and 2 come from the source, and the lowest unused ids
  // fill the set up to eight. The 2 appears twice but is kept once.
  EXPECT_EQ(s->candidates(five, true), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 9}));
  EXPECT_EQ(s->candidates(five, false), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 9}));
  std::vector<std::uint32_t> six = {6};
  EXPECT_EQ(s->candidates(six, true), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(s->candidates(six, false).size(), 8u);
  // Padding stays below the vocabulary size.
  EXPECT_EQ(s->candidates(five, false, 7), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 9}));
  // With only four ids to draw on, the set ends at four rather than eight.
  EXPECT_EQ(s->candidates(six, false, 4), (std::vector<std::uint32_t>{0, 1, 2, 3}));

  auto empty = shortlist::Shortlist::from_bytes(shortlist_file(0, {}, {}));
  ASSERT_TRUE(empty);
  // An empty set is not padded.
  EXPECT_TRUE(empty->candidates({}, false).empty());
}

TEST(Shortlist, BadFilesNeverReadPastTheirData) {
  auto full = shortlist_file(2, {0, 5, 1}, {7, 8});
  // The full file has 48 + 24 + 8 = 80 bytes, and every shorter length must be refused, including
  // cuts that fall between sections.
  for (std::size_t n = 0; n < full.size(); ++n) EXPECT_FALSE(shortlist::Shortlist::from_bytes({full.data(), n})) << n;
  auto s = shortlist::Shortlist::from_bytes(full);
  ASSERT_TRUE(s);
  std::vector<std::uint32_t> src = {0, 1, 99};  // 0: range past the ids; 1: reversed
  // Id 0 claims entries 0 to 5 and gets the two that exist, 7 and 8. Id 1 runs from 5 back to 1
  // and gets none, and 99 has no offset. Ids 0 and 1 are the fixed ones, and 2 to 5 are padding.
  EXPECT_EQ(s->candidates(src, false), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 7, 8}));
  // These counts make a 64-bit size calculation wrap: 48 plus the two products comes to 36, less
  // than the 48 bytes present. The counts must be checked without multiplying them blindly.
  std::vector<std::uint8_t> huge;
  for (std::uint64_t v :
       {std::uint64_t(0), std::uint64_t(0), std::uint64_t(0), std::uint64_t(0), UINT64_MAX / 4, UINT64_MAX / 2})
    put64(huge, v);
  EXPECT_EQ(shortlist::Shortlist::from_bytes(huge).error(), "shortlist file is truncated");
}

// Encodes one code point in the shortest form; 0xE9 becomes C3 A9. Surrogates are not rejected
// here, so the caller skips those cases.
std::string utf8(std::uint32_t c) {
  std::string s;
  if (c < 0x80)
    s += char(c);
  else if (c < 0x800)
    s += char(0xC0 | c >> 6), s += char(0x80 | (c & 63));
  else if (c < 0x10000)
    s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 63)), s += char(0x80 | (c & 63));
  else
    s += char(0xF0 | c >> 18), s += char(0x80 | (c >> 12 & 63)), s += char(0x80 | (c >> 6 & 63)),
        s += char(0x80 | (c & 63));
  return s;
}

TEST(Segment, BoundariesMatchTheUnicodeTestFile) {
  std::ifstream f("/usr/share/unicode/auxiliary/SentenceBreakTest.txt");
  ASSERT_TRUE(f) << "unicode-data is not installed";
  int cases = 0;
  for (std::string line; std::getline(f, line);) {
    // Everything after # is a remark. Without one, find returns npos and substr keeps the whole
    // line.
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::istringstream in(line);
    std::string text, tok;
    std::vector<std::size_t> want;
    bool surrogate = false;
    while (in >> tok) {
      // The division sign marks a boundary at the current byte offset and the multiplication sign
      // marks none. The other tokens are code points in hexadecimal.
      if (tok == "\xC3\xB7")
        want.push_back(text.size());  // ÷
      else if (tok != "\xC3\x97") {   // ×
        auto c = static_cast<std::uint32_t>(std::stoul(tok, nullptr, 16));
        surrogate |= c >= 0xD800 && c < 0xE000;
        text += utf8(c);
      }
    }
    // Surrogates have no valid UTF-8 form, so such a case cannot be put to the segmenter as text.
    if (surrogate) continue;
    EXPECT_EQ(segment::IcuSegmenter::boundaries(text), want) << line;
    ++cases;
  }
  // Guards against a file that opens but yields few or no cases, which would otherwise pass.
  EXPECT_GT(cases, 400);
}

TEST(Segment, SpansAndReassembly) {
  segment::IcuSegmenter seg;
  std::string t = "Hi.  How are you?";
  auto spans = seg.sentences(t);
  // The spans leave out the two spaces at 3 and 4. reassemble copies such gaps from the original
  // text, which is why they survive in "A  B".
  EXPECT_EQ(spans, (std::vector<segment::Span>{{0, 3}, {5, 17}}));
  EXPECT_EQ(segment::reassemble(t, spans, {"A", "B"}), "A  B");
  EXPECT_TRUE(seg.sentences("   \n ").empty());
  // Without spans the whole text counts as gap and comes back unchanged.
  EXPECT_EQ(segment::reassemble("   \n ", {}, {}), "   \n ");
  EXPECT_TRUE(seg.sentences("").empty());
  std::string lines = "\n\n  One.\nTwo!\n\n";
  spans = seg.sentences(lines);
  ASSERT_EQ(spans.size(), 2u);
  // The line breaks and the indentation lie outside both spans, so they are kept exactly.
  EXPECT_EQ(segment::reassemble(lines, spans, {"Eins.", "Zwei!"}), "\n\n  Eins.\nZwei!\n\n");
  // Ideographic space and punctuation: no white space inside the spans.
  std::string ja = "\u3000今日は。明日も。\u3000";
  spans = seg.sentences(ja);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(ja.substr(spans[0].start, spans[0].end - spans[0].start), "今日は。");
  EXPECT_EQ(ja.substr(spans[1].start, spans[1].end - spans[1].start), "明日も。");
}

class Frames : public ::testing::Test {
 protected:
  static std::string run(const std::string& cmd) { return testing::run_command(cmd); }
  static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
};

TEST_F(Frames, VerifiesFramesMadeByTheTools) {
  auto dir = std::filesystem::temp_directory_path() / ("pemlox-zstd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i * 7919 % 1000) + "\n";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tools read it.
  std::ofstream(dir / "plain") << content;
  auto frame = bytes(run("zstd -q -c -19 " + (dir / "plain").string()));
  auto streamed = bytes(run("cat " + (dir / "plain").string() + " | zstd -q -c"));  // no content size
  // sha256sum prints the digest, then the file name; the digest is the first 64 characters.
  std::string hash = run("sha256sum " + (dir / "plain").string()).substr(0, 64);
  std::filesystem::remove_all(dir);

  for (const auto& f : {frame, streamed}) {
    auto ok = cache::verify_and_decompress(f, hash);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(std::string(ok->begin(), ok->end()), content);
  }
  // A declared size is the whole reservation: the buffer is not grown for a last chunk.
  EXPECT_EQ(cache::zstd_decode(frame)->capacity(), content.size());
  std::string upper = hash;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  std::string zeros(64, '0');
  EXPECT_EQ(cache::verify_and_decompress(frame, zeros).error(),
            "hash mismatch after decompress: got " + hash + ", expected " + zeros);
  // The expected hash must be lower case, as the comparison is exact.
  EXPECT_FALSE(cache::verify_and_decompress(frame, upper));
  EXPECT_EQ(cache::sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  EXPECT_EQ(cache::zstd_decode(bytes("not zstd at all")).error(), "zstd init: Unknown frame descriptor");
  // Only the prefix is compared here and for the cut frame, because the rest of the message is not
  // fixed by this test.
  EXPECT_EQ(cache::zstd_decode(bytes("")).error().rfind("zstd init: ", 0), 0u);
  // Half a frame still has a valid header, so the failure comes from decoding and not from setup.
  std::vector<std::uint8_t> cut(frame.begin(), frame.begin() + frame.size() / 2);
  EXPECT_EQ(cache::zstd_decode(cut).error().rfind("zstd decode: ", 0), 0u);
  std::vector<std::uint8_t> corrupt = frame;
  // A flipped byte may break decoding or merely change the output. Either way the result must be
  // an error, so no message is checked.
  corrupt[corrupt.size() / 2] ^= 0xFF;
  EXPECT_FALSE(cache::verify_and_decompress(corrupt, hash));
}

TEST_F(Frames, RefusesFramesPastTheCap) {
  // 64 MiB of zeros compress to a few kilobytes.
  auto streamed = bytes(run("head -c 67108864 /dev/zero | zstd -q -c"));
  const std::string message = "zstd decode: the frame decodes to more than 1048576 bytes";
  EXPECT_EQ(cache::zstd_decode(streamed, 1 << 20).error(), message);
  // The cap is inclusive: 64 << 20 is exactly the 67108864 bytes produced.
  EXPECT_TRUE(cache::zstd_decode(streamed, 64 << 20));
  // A header that declares 2^40 bytes is refused before anything is sized.
  std::vector<std::uint8_t> absurd = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
  // The size is little-endian, so a 1 in byte 5 means 1 << 40. The call passes no cap, and the
  // message shows the default of 1 GiB.
  for (int i = 0; i < 8; ++i) absurd.push_back(i == 5 ? 1 : 0);
  EXPECT_EQ(cache::zstd_decode(absurd).error(), "zstd decode: the frame decodes to more than 1073741824 bytes");
}

TEST(ModelFiles, RecognizesAFolderByNamePrefixes) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("pemlox-files-" + std::to_string(::getpid()));
  // Starts from an empty directory each time, so files from the previous case cannot match. The
  // contents are a single x, since recognition goes by name alone.
  auto folder = [&](std::vector<std::string> names) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& n : names) std::ofstream(dir / n) << "x";
    return find_model_files(dir);
  };
  auto shared = folder({"model.enja.intgemm.alphas.bin", "vocab.enja.spm", "lex.50.50.enja.s2t.bin", "VERSION"});
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->model.filename(), "model.enja.intgemm.alphas.bin");
  // A single vocabulary serves as both source and target.
  EXPECT_EQ(shared->src_vocab, shared->trg_vocab);
  EXPECT_EQ(shared->lex->filename(), "lex.50.50.enja.s2t.bin");
  auto pair = folder({"model.bin", "srcvocab.ja.spm", "trgvocab.en.spm"});
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->src_vocab.filename(), "srcvocab.ja.spm");
  EXPECT_EQ(pair->trg_vocab.filename(), "trgvocab.en.spm");
  EXPECT_FALSE(pair->lex);
  auto preferred = folder({"model.bin", "srcvocab.ja.spm", "trgvocab.en.spm", "vocab.spm"});
  // A shared vocabulary wins over a complete source and target pair.
  EXPECT_EQ(preferred->src_vocab.filename(), "vocab.spm");
  // Half a pair is not enough, and neither is a folder without a model. A missing directory gives
  // an empty result rather than an exception.
  EXPECT_FALSE(folder({"model.bin", "srcvocab.ja.spm"}));
  EXPECT_FALSE(folder({"vocab.spm", "lex.bin"}));
  EXPECT_FALSE(find_model_files(dir / "missing"));
  EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace varnel::pemlox
