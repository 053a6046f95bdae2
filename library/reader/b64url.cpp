/*
 * Turns bytes into URL-safe Base64 text and back. The encoder takes three bytes at a time as four
 * characters and ends with a shorter group for one or two left over. The decoder runs the
 * characters through a bit accumulator and gives nullopt for text the encoder could not have
 * written.
 */
#include "library/reader/b64url.h"

#include <cstdint>

namespace varnel::library {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string b64url_encode(std::string_view bytes) {
  std::string out;
  // The exact output length, rounded up: 1 byte gives (4 + 2) / 3 = 2 characters, 2 bytes give 3,
  // 3 bytes give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended, which would set the higher bits of
  // v.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One byte fills two characters, the low four bits of the second being zero: "M" (77) gives 19
  // and 16, "TQ".
  if (bytes.size() - i == 1) {
    std::uint32_t v = at(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (bytes.size() - i == 2) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::optional<std::string> b64url_decode(std::string_view text) {
  // A lone character past the groups of four holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of the unsigned accumulator harmlessly, as just the low `bits`
    // bits are still wanted. For "TQ", acc is 19 * 64 + 16 = 1232 with 12 bits; 1232 >> 4 gives 77
    // and leaves four zero bits. "TR" leaves a 1 there and is refused.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits of the last character must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace varnel::library
