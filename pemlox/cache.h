// Checks of a downloaded model file: one Zstandard frame decoded in memory,
// then its SHA-256 compared with the expected hex text. Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pemlox/outcome.h"

namespace varnel::pemlox::cache {

// A frame that declares or inflates to more than this is refused.
inline constexpr std::uint64_t kMaxDecoded = std::uint64_t(1) << 30;

std::string sha256_hex(std::span<const std::uint8_t> bytes);

// "zstd init: …" when the frame header cannot be read, "zstd decode: …"
// when decoding fails or the output would pass `limit`.
Outcome<std::vector<std::uint8_t>, std::string> zstd_decode(std::span<const std::uint8_t> compressed,
                                                            std::uint64_t limit = kMaxDecoded);

// "hash mismatch after decompress: got {}, expected {}" when the digest of
// the decoded bytes differs from `expected` (compared byte for byte).
Outcome<std::vector<std::uint8_t>, std::string> verify_and_decompress(std::span<const std::uint8_t> compressed,
                                                                      std::string_view expected,
                                                                      std::uint64_t limit = kMaxDecoded);

}  // namespace varnel::pemlox::cache
