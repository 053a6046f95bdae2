// SHA-256 of a byte string as 64 lower-case hex digits (cache file names,
// device ids). Any thread.
#pragma once

#include <string>
#include <string_view>

namespace varnel::base {

std::string sha256_hex(std::string_view bytes);

// The same digest over bytes that arrive piece by piece (a download).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The digest of everything so far; the object is spent afterwards.
  std::string hex();

 private:
  void* ctx_;  // EVP_MD_CTX
};

}  // namespace varnel::base
