// The setup hook's directory steps, in their fixed order: the cache
// features, then the local-data features, then the data features. A
// directory that cannot be resolved skips its features silently.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace varnel {

using DirInit = std::function<void(const std::filesystem::path&)>;

struct DirInits {
  std::vector<DirInit> cache;       // archive cache, page-edit store, thumbnails
  std::vector<DirInit> local_data;  // offline translation models
  std::vector<DirInit> data;        // translation notes, then history
};

void run_dir_steps(const DirInits& inits);

}  // namespace varnel
