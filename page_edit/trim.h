// Trim suggestions: for each asked page, the share of plain white or plain
// black margin on each side, as a crop the editor can apply (left, top,
// right, bottom, each 0 … 0.25). Pages are read one after another on the
// calling thread, then measured in parallel on a worker pool; every page
// is shrunk to at most 600 × 600 grey pixels first, so the cost per page is
// bounded. Changes nothing on disk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_edit/transform.h"
#include "shell/result.h"

namespace varnel::page_edit {

struct TrimItem {
  std::uint64_t id = 0;
  std::optional<std::string> half;
};

// In item order; fails with collect_unit's messages, "Invalid page" or the
// reader's message of a page that cannot be read.
Result<std::vector<std::array<float, 4>>> trim_impl(const std::filesystem::path& series,
                                                    const std::vector<std::uint64_t>& indices,
                                                    const std::vector<TrimItem>& items);

// One page's suggestion; zeros for a page that does not decode.
std::array<float, 4> measure_trim(std::string_view bytes, std::optional<Half> half);

}  // namespace varnel::page_edit
