// Minisign signatures (Ed25519 through libsodium): the prehashed form "ED"
// (BLAKE2b-512 of the file is signed) and the legacy form "Ed" (the file
// itself is signed), each with its global signature over the trusted
// comment. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varnel::app_config {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global{};
};

// A public key file's text (comment line, key line), or that text encoded
// once more in Base64.
Result<MinisignKey> parse_public_key(std::string_view text);
// A signature file's text, or that text encoded once more in Base64.
Result<MinisignSignature> parse_signature(std::string_view text);

// Whether `sig` by `key` signs the file at `path`. A prehashed signature
// reads the file as a stream; a legacy one maps it whole.
Result<void> verify_file(const std::filesystem::path& path, const MinisignSignature& sig, const MinisignKey& key);

// The BLAKE2b-512 state of a prehashed check, fed as bytes arrive.
class Prehash {
 public:
  Prehash();
  void update(std::string_view bytes);
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) unsigned char state_[384];
};

// Checks a prehashed signature against a finished digest.
Result<void> verify_digest(const std::array<std::uint8_t, 64>& digest, const MinisignSignature& sig,
                           const MinisignKey& key);

}  // namespace varnel::app_config
