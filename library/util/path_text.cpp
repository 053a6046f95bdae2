#include "library/util/path_text.h"

namespace varnel::library {
namespace {

// The bytes at `i` that form one character (valid) or the longest start of
// one (a "maximal subpart", replaced by a single U+FFFD); at least 1.
std::size_t sequence_at(std::string_view s, std::size_t i, bool& valid) {
  auto c = static_cast<unsigned char>(s[i]);
  valid = c < 0x80;
  if (valid) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) need = 2, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4) need = 3, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else return 1;
  std::size_t len = 1;
  for (; len <= need && i + len < s.size(); ++len) {
    auto b = static_cast<unsigned char>(s[i + len]);
    if (len == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  valid = len == need + 1;
  return len;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool valid = false;
    std::size_t len = sequence_at(s, i, valid);
    if (valid) out.append(s, i, len);
    else out += "\xEF\xBF\xBD";
    i += len;
  }
  return out;
}

}  // namespace varnel::library
