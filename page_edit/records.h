// Decoding of the page editor's argument records. A record is a JSON object
// (unknown keys ignored, absent or null optional keys meaning none) or an
// array of its values in field order (trailing optional values may be left
// out). Integers must be JSON integers in range; a number with a fraction
// is refused. Failures are the decoder's text, naming the record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "page_edit/apply.h"
#include "page_edit/trim.h"
#include "shell/args.h"
#include "shell/result.h"

namespace varnel::page_edit {

Result<PageEditKeep> keep_from_json(const json& j);
Result<TrimItem> trim_item_from_json(const json& j);

// A JSON array of such records.
Result<std::vector<PageEditKeep>> keeps_from_json(const json& j);
Result<std::vector<TrimItem>> trim_items_from_json(const json& j);

// A JSON array of non-negative integers.
Result<std::vector<std::uint64_t>> indices_from_json(const json& j);

}  // namespace varnel::page_edit
