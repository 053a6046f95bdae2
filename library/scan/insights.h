// Library insights: per series under one root, its size on disk, chapter
// count, file types and warnings about chapters the library cannot place
// (no number, a repeated number) and about organized output already there.
// Reads every folder of the root uncached, on the calling blocking thread;
// the scan stop flag is not consulted.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace varnel::library {

struct InspectorSeries {
  std::string title;
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t chapters = 0;
  std::vector<std::string> warnings;
  std::vector<std::pair<std::string, std::uint64_t>> formats;  // lower-cased extension, files; byte order
};
void to_json(nlohmann::ordered_json& j, const InspectorSeries& s);

// Largest first, listing order among equal sizes. "Choose a library folder
// first" unless `root` is a folder; the system's text when it cannot be
// listed.
Result<std::vector<InspectorSeries>> library_insights_impl(const std::string& root);

}  // namespace varnel::library
