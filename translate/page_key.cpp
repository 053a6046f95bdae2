/*
 * Builds the text key under which a translated page is cached. The glossary is first serialized to
 * bytes and reduced to 64 bits by OpenSSL's SipHash, and page_key() then writes that hash in hex
 * among the other parts.
 */
#include "translate/page_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <charconv>
#include <memory>

namespace varnel::translate {
namespace {

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Fetched once and kept for the process.
EVP_MAC* siphash_mac() {
  // A failed fetch is remembered too: siphash13() then returns 0 for the whole run.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  return mac;
}

// Lowest byte first whatever the host's byte order, which keeps the hash the same across machines.
void append_le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  EVP_MAC* mac = siphash_mac();
  if (!mac) return 0;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return 0;
  const unsigned char key[16] = {};
  // OpenSSL would default to 16 bytes and 2-4 rounds. The parameters point at these locals, which
  // must live until EVP_MAC_init has read them.
  std::size_t size = 8;
  unsigned int c_rounds = 1, d_rounds = 3;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                               OSSL_PARAM_construct_end()};
  unsigned char out[8] = {};
  std::size_t out_len = 0;
  if (EVP_MAC_init(ctx.get(), key, sizeof key, params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out, &out_len, sizeof out) != 1 || out_len != 8)
    return 0;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

std::uint64_t glossary_hash(const std::vector<GlossaryTerm>& glossary) {
  std::string bytes;
  append_le64(bytes, glossary.size());
  for (const auto& t : glossary) {
    bytes += t.from;
    // 0xFF occurs in no valid UTF-8, so "ab","c" and "a","bc" give different bytes.
    bytes.push_back('\xFF');
    bytes += t.to;
    bytes.push_back('\xFF');
  }
  return siphash13(bytes);
}

std::string page_key(const KeyParts& p) {
  // 64 bits need at most 16 hex digits. to_chars writes no terminator, so `end` marks the length.
  char hex[17];
  auto end = std::to_chars(hex, hex + sizeof hex, p.glossary_hash, 16).ptr;
  std::string key;
  key.reserve(p.path.size() + p.source.size() + p.target.size() + p.engine_tag.size() + 80);
  key.append(p.path).append("|").append(std::to_string(p.chapter_index)).append("|");
  key.append(std::to_string(p.page_index)).append("|").append(std::to_string(p.epoch)).append("|");
  key.append(p.rtl ? "true" : "false").append("|").append(p.source).append(">").append(p.target).append("|");
  key.append(hex, end).append("|").append(p.engine_tag);
  return key;
}

}  // namespace varnel::translate
