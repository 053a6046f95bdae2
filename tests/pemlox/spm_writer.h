// Builds SentencePiece model files (ModelProto wire bytes) for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace varnel::pemlox::testing {

struct Piece {
  std::string text;
  float score = 0;
  int type = 1;  // 1 normal, 2 unknown, 3 control, 4 user-defined, 5 unused, 6 byte
};

// Writes seven bits at a time, lowest first, with the high bit set while more follow: 300 becomes
// AC 02. The do loop makes zero still write one byte.
inline void varint(std::string& b, std::uint64_t v) {
  do {
    std::uint8_t c = v & 0x7F;
    v >>= 7;
    b += static_cast<char>(c | (v ? 0x80 : 0));
  } while (v);
}
inline void bytes_field(std::string& b, int field, const std::string& s) {
  // The low three bits of a tag hold the wire type; 2 means a length and then that many bytes, so
  // field 1 gives 0A.
  varint(b, std::uint64_t(field) << 3 | 2);
  varint(b, s.size());
  b += s;
}

struct SpecFlags {
  bool dummy = true, remove = true, escape = true;
  std::string charsmap;
};

inline std::string write_spm(const std::vector<Piece>& pieces, std::optional<SpecFlags> spec = std::nullopt) {
  std::string out;
  for (const auto& p : pieces) {
    std::string m;
    bytes_field(m, 1, p.text);
    // Wire type 5 is a fixed four-byte value, so the score follows without a length.
    varint(m, 2 << 3 | 5);
    char f[4];
    std::memcpy(f, &p.score, 4);
    m.append(f, 4);
    varint(m, 3 << 3 | 0);
    varint(m, static_cast<std::uint64_t>(p.type));
    bytes_field(out, 1, m);
  }
  // Leaving spec out writes no normalizer message at all, which differs from passing default
  // flags.
  if (spec) {
    std::string s;
    if (!spec->charsmap.empty()) bytes_field(s, 2, spec->charsmap);
    // The flags are written even when false, so the reader sees an explicit 0 instead of falling
    // back on its own default.
    varint(s, 3 << 3), varint(s, spec->dummy);
    varint(s, 4 << 3), varint(s, spec->remove);
    varint(s, 5 << 3), varint(s, spec->escape);
    bytes_field(out, 3, s);
  }
  return out;
}

}  // namespace varnel::pemlox::testing
