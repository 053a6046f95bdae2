// SHA-256 in lower-case hexadecimal (OpenSSL underneath), whole or fed in
// pieces. Any thread; one Sha256 object per thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace varnel::library {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The 64 hex digits of everything fed so far; ends the digest.
  std::string hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace varnel::library
