// Volume covers: whether a unit can take a cover and has one, a small
// preview of a candidate image, and the change itself (backed up, undoable
// like a page edit). Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "page_edit/apply.h"
#include "page_edit/unit.h"
#include "shell/result.h"

namespace varnel::page_edit {

struct VolumeCoverInfo {
  bool editable = false;
  std::string reason;
  bool hasCover = false;
  std::string current;
};

ojson to_json(const VolumeCoverInfo& info);

// The one ZIP archive holding the unit, or why a cover cannot go in.
Result<std::filesystem::path> cover_target(const std::vector<UnitPage>& pages);

// "png", "jpg", "gif", "webp" or "bmp" by content, once the image decodes.
Result<std::string> cover_image_ext(std::string_view bytes);

// "data:image/jpeg;base64,…" of the image fitted into 480 × 720.
Result<std::string> cover_preview(std::string_view bytes);

// A cover file's bytes: refused unread past 40 MB.
Result<std::string> read_cover_file(const std::filesystem::path& file);

Result<VolumeCoverInfo> cover_info_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices);

// `tag` is "mangadex" or "custom".
Result<PageEditResult> set_cover_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices,
                                      const std::string& image, const std::string& tag, const std::string& title);

}  // namespace varnel::page_edit
