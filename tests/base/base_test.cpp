/*
 * Checks the small base helpers, each test on its own: UTF-8 validation, decoding and trimming,
 * SHA-256, strict base64, errno text, little-endian reads and locks held per key. Most compare
 * fixed inputs with exact results, picked at the edges where a lenient version would differ. The
 * last test uses real threads to show both exclusion within a key and independence between keys.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/errno_text.h"
#include "base/keyed_lock.h"
#include "base/little_endian.h"
#include "base/sha256.h"
#include "base/utf8.h"

namespace varnel::base {
namespace {

TEST(Utf8, ValidityAndLossyText) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";
  // The number of replacements follows how far a sequence could still have been valid. E2 82 is a
  // good beginning, so it becomes one mark; C0 can never start a character and A0 may not follow
  // ED, so there each byte gets its own.
  const Case cases[] = {
      {"", true, ""},
      {"plain.jpg", true, "plain.jpg"},
      {"caf\xC3\xA9 \xE3\x81\x82 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE3\x81\x82 \xF0\x9F\x98\x80"},
      {"ab\xFF\xFE", false, "ab" + r + r},  // each stray byte alone
      {"\xE2\x82", false, r},               // a cut-short character is one subpart
      {"\xE2\x82z", false, r + "z"},
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // past U+10FFFF
      {"\xF0\x9F\x98", false, r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
  }
}

TEST(Utf8, DecodeGivesCodePointsAndLengths) {
  std::size_t len = 0;
  // The three bytes carry 3, 1 and 2 as payload: 0x3000 + 0x40 + 2 = 0x3042.
  EXPECT_EQ(decode_utf8("\xE3\x81\x82", 0, len), 0x3042u);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(decode_utf8("a\xE3\x81", 1, len), kInvalidCodePoint);
  // On failure the length still covers the broken part, here the two bytes after "a", so a caller
  // can step over it.
  EXPECT_EQ(len, 2u);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  // The ideographic space and the no-break space are trimmed as whole characters, while the space
  // inside "Vol 1" stays.
  EXPECT_EQ(trim_white_space(" \t\xE3\x80\x80Vol 1\xC2\xA0\n"), "Vol 1");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83"), "");
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(trim_white_space("a b"), "a b");
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Piece by piece, the same digest.
  Sha256 pieces;
  // The empty piece in the middle must leave the running state unchanged.
  for (std::string_view p : {"a", "", "bc"}) pieces.update(p);
  EXPECT_EQ(pieces.hex(), sha256_hex("abc"));
  EXPECT_EQ(Sha256().hex(), sha256_hex(""));
}

TEST(Base64, EncodesAndDecodesOnlyCanonicalText) {
  for (const char* plain : {"", "f", "fo", "foo", "foob", "me:pw", "\xff\x00\x01"}) {
    // The last sample holds a NUL, where strlen would stop after one byte, so its length of 3 is
    // given by hand.
    std::string bytes(plain, plain[0] == '\xff' ? 3 : std::strlen(plain));
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << plain;
  }
  EXPECT_EQ(base64_encode("me:pw"), "bWU6cHc=");
  struct Case {
    const char* text;
    bool ok;
  };
  // "aGVsbG9=" fails for its spare bits: before one "=", the last character's low two bits are
  // unused and must be zero. "8" is 60, binary 111100, and passes; "9" is 61, binary 111101, and
  // does not.
  for (auto [text, ok] : std::initializer_list<Case>{{"aGVsbG8=", true},
                                                     {"aGVsbG8", false},
                                                     {"aGV sbG8=", false},
                                                     {"aGVsbG9=", false},
                                                     {"a===", false},
                                                     {"=aGV", false},
                                                     {"aGVs\nbG8=", false},
                                                     {"-_8=", false},
                                                     {"+/8=", true}})
    EXPECT_EQ(base64_decode(text).has_value(), ok) << text;
}

TEST(ErrnoText, IsTheSystemsSentence) { EXPECT_EQ(errno_text(ENOENT), "No such file or directory"); }

// Holders of one key take turns; another key does not wait for them; the
// table empties when the last holder leaves.
TEST(LittleEndian, ReadsUnalignedBytesWithoutSignSpread) {
  // One byte of padding first, so every read is unaligned; high bits set to
  // catch a char that widens with its sign.
  const unsigned char b[] = {0x00, 0xFF, 0x80, 0x01, 0xFE, 0x7F, 0x00, 0x00, 0x80};
  // The lowest address is the lowest byte: FF then 80 reads as 0x80FF. Had FF widened as a signed
  // char, the bits above it would all be set.
  EXPECT_EQ(le16(b + 1), 0x80FFu);
  EXPECT_EQ(le32(b + 1), 0xFE0180FFu);
  EXPECT_EQ(le64(b + 1), 0x8000007FFE0180FFull);
  EXPECT_EQ(le_bytes(b + 2, 3), 0xFE0180u);
}

TEST(KeyedLocks, OneKeyTakesTurnsOtherKeysRunAndNothingStays) {
  KeyedLocks<std::string> locks;
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> same;
  for (int i = 0; i < 8; ++i)
    same.emplace_back([&] {
      KeyedLocks<std::string>::Hold hold(locks, "a");
      int now = ++inside;
      most = std::max(most.load(), now);
      // Holding the key for a moment gives the other threads time to overlap if the lock let them
      // in.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Counted down while the key is still held, so the next holder starts from zero.
      --inside;
    });
  for (auto& t : same) t.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(locks.size(), 0u);

  KeyedLocks<std::string>::Hold a(locks, "a");
  auto b = std::async(std::launch::async, [&] { KeyedLocks<std::string>::Hold hold(locks, "b"); });
  // Ten seconds is a limit, not a delay: the wait ends as soon as "b" has been taken and released,
  // though "a" is held throughout.
  EXPECT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Only the entry for "a" is left, as the hold on "b" ended with its task.
  EXPECT_EQ(locks.size(), 1u);
}

}  // namespace
}  // namespace varnel::base
