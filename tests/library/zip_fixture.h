// ZIP archives written at test time with libzip (stored entries).
#pragma once

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnel::testing {

// Writes a ZIP at `path` whose entries are `names`, each holding its name.
inline void make_zip(const std::filesystem::path& path, const std::vector<std::string>& names) {
  std::filesystem::create_directories(path.parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  std::vector<std::string> bodies;  // must outlive zip_close
  bodies.reserve(names.size());
  for (const auto& n : names) {
    if (n.ends_with("/")) {
      zip_dir_add(z, n.substr(0, n.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    const auto& body = bodies.emplace_back(n);
    zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
    zip_int64_t idx = zip_file_add(z, n.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace varnel::testing
