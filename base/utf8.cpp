/*
 * Decodes, checks, repairs, trims and cuts UTF-8. Code that needs code points steps through
 * decode_utf8, whose length is at least 1 even for bad bytes, so those loops always advance. The
 * prefix functions only look for continuation bytes (10xxxxxx) and validate nothing. Trimming and
 * cutting return views into the caller's text, which must outlive them.
 */
#include "base/utf8.h"

namespace varnel::base {

std::uint32_t decode_utf8(std::string_view s, std::size_t i, std::size_t& len) {
  // The caller must keep i below s.size().
  auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range bars overlong forms after E0 and surrogates after ED: ED A0 would
    // begin U+D800.
    need = 2, cp = c & 0x0F, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  } else {
    return kInvalidCodePoint;
  }
  // On a break len holds the bytes accepted so far: E2 82 41 stops at 2, and 41 is decoded afresh.
  for (; len <= need && i + len < s.size(); ++len) {
    auto b = static_cast<unsigned char>(s[i + len]);
    if (len == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len == need + 1 ? cp : kInvalidCodePoint;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    if (decode_utf8(s, i, len) == kInvalidCodePoint) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    if (decode_utf8(s, i, len) == kInvalidCodePoint)
      out += "\xEF\xBF\xBD";
    else
      out.append(s, i, len);
  }
  return out;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0, len = 0;
  while (begin < s.size() && is_white_space(decode_utf8(s, begin, len))) begin += len;
  // Moves only past characters that are not white space, so inner spaces stay and all-blank text
  // gives an empty view.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size(); i += len) {
    if (!is_white_space(decode_utf8(s, i, len))) end = i + len;
  }
  return s.substr(begin, end - begin);
}

std::string_view utf8_prefix_chars(std::string_view s, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) return s.substr(0, i);
    ++seen;
  }
  return s;
}

std::string_view utf8_prefix_bytes(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  // s[end] is the first byte left out; a continuation byte there means a split character. C3 A9
  // cut at 1 steps back to 0.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace varnel::base
