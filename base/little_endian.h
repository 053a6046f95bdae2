// Little-endian integers read from unaligned bytes, whatever the host's order.
#pragma once

#include <cstdint>

namespace varnel::base {

inline std::uint64_t le_bytes(const void* at, int n) {
  const auto* p = static_cast<const unsigned char*>(at);
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
inline std::uint16_t le16(const void* at) { return static_cast<std::uint16_t>(le_bytes(at, 2)); }
inline std::uint32_t le32(const void* at) { return static_cast<std::uint32_t>(le_bytes(at, 4)); }
inline std::uint64_t le64(const void* at) { return le_bytes(at, 8); }

}  // namespace varnel::base
