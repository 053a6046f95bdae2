// The Optimize screen's read-only questions and the undo: the units a
// folder can be optimized by, where a series keeps its volumes, a preview
// of five re-encoded pages, an analysis of page sizes from headers alone
// (loose images and the pages of CBZ/ZIP archives),
// and deleting a run's output folder. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::optimize {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct OptimizeUnit {
  std::string key;
  std::string label;
  std::string kind;  // "archive" or "folder"
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool optimized = false;
};
json to_json(const OptimizeUnit& u);

// Sorted by the number in the label (none last), then the label's bytes.
Result<std::vector<OptimizeUnit>> optimize_units(const fs::path& path);

struct OptimizeTarget {
  std::string dir;
  std::uint64_t volumes = 0;
};
json to_json(const OptimizeTarget& t);
OptimizeTarget optimize_target_blocking(const fs::path& path);

struct PreviewSample {
  std::string name;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
  std::string input_data_url;
  std::string output_data_url;
  bool reencoded = false;
};
struct OptimizePreview {
  std::vector<PreviewSample> samples;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
};
json to_json(const OptimizePreview& p);

struct PreviewRequest {
  fs::path path;
  std::string format;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  unsigned quality = 80;
  bool grayscale = false;
};
Result<OptimizePreview> preview_optimization_impl(const PreviewRequest& request);

struct ImageDimensionStat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t files = 0;
};
struct ImageAnalysis {
  std::uint64_t files = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t average_bytes = 0;
  std::vector<ImageDimensionStat> dimensions;  // at most six, most common (then widest) first
};
json to_json(const ImageAnalysis& a);
Result<ImageAnalysis> analyze_images_impl(const fs::path& path);

// Deletes `output_dir` when its name begins with "optimized " (any case);
// nothing to do when it is already gone.
Result<void> undo_optimize_blocking(const std::string& output_dir);

}  // namespace varnel::optimize
