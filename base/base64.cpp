/*
 * Encodes through OpenSSL and decodes by hand, turning each four characters into a 24-bit value
 * that yields up to three bytes. The decoder accepts just one spelling per byte string, the one
 * the encoder writes.
 */
#include "base/base64.h"

#include <openssl/evp.h>

namespace varnel::base {

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock adds a closing NUL, hence the extra byte, which the resize to n drops.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Padding counts only in the last group; an earlier '=' reaches sextet() and fails.
    std::size_t used = last ? 4 - pad : 4;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int s = k < used ? sextet(text[i + k]) : 0;
      if (s < 0) return std::nullopt;
      v = (v << 6) | static_cast<unsigned>(s);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (used == 2) {
      // "QQ==" gives 0x410000, so 'A'; "QR==" gives 0x411000, whose leftover bits are refused.
      if ((v & 0xFFFF) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (used == 3) {
      if ((v & 0xFF) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

}  // namespace varnel::base
