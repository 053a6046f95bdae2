// Stored ZIP volumes of random pages for the benchmarks that read or
// rewrite archives: incompressible bytes, entries named like pages.
#pragma once

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace varnel::bench {

// `size` bytes from `rng`, incompressible.
inline std::string random_bytes(std::size_t size, std::mt19937_64& rng) {
  std::string s(size, '\0');
  for (std::size_t k = 0; k + 8 <= size; k += 8) {
    auto x = rng();
    std::memcpy(s.data() + k, &x, 8);
  }
  return s;
}

// A stored ZIP at `path` whose entries "0001.jpg" … hold `bodies`.
inline void write_stored_zip(const std::filesystem::path& path, const std::vector<std::string>& bodies) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04zu.jpg", i + 1);
    zip_source_t* src = zip_source_buffer(z, bodies[i].data(), bodies[i].size(), 0);
    auto idx = zip_file_add(z, name, src, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  zip_close(z);
}

}  // namespace varnel::bench
