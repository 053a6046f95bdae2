// The offline translation model folder, LOCAL_DATA/offline-mt.
#pragma once

#include <filesystem>

namespace varnel::offline_mt {
// Sets the folder once; later calls change nothing.
void init(const std::filesystem::path& local_data_dir);
std::filesystem::path model_dir();
}  // namespace varnel::offline_mt
