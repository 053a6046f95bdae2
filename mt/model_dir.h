// The offline translation model folder, LOCAL_DATA/offline-mt, set once at
// start-up. Any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace varnel::offline_mt {

// Sets the folder once; later calls change nothing.
void init(const std::filesystem::path& local_data_dir);
// The folder, or nothing before init.
std::optional<std::filesystem::path> dir();
// The folder, or an empty path before init.
std::filesystem::path model_dir();

// The answer of every operation that needs the folder before it is set.
inline constexpr const char* kNotReady = "The built-in translator isn't ready.";

}  // namespace varnel::offline_mt
