// The previews read archives from byte vectors: the shared test ZIP builder,
// with its bytes handed over as one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/zip_builder.h"

namespace varnel::quicklook::test {

using Bytes = std::vector<std::uint8_t>;
using testing::ZipEntry;
using testing::ZipOptions;

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string body(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline Bytes build_zip(const std::vector<ZipEntry>& entries, const ZipOptions& opt = {}) {
  return text(testing::zip_bytes(entries, opt));
}

inline void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace varnel::quicklook::test
