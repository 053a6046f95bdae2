// Pages named by the interface: the selections of a delete and the page a
// preview asks for, and the checks that keep both to the pages a duplicate
// report can hold. A loose page must have an image name and lie inside its
// chapter folder once both are resolved (links and ".." followed), compared
// component by component; an archive is rewritten only when its name says
// CBZ or ZIP. Blocking (the checks read the file system); any thread.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "library/pages/archive.h"
#include "shell/result.h"

namespace varnel::dedup {

struct PageSel {
  std::string chapter_path;  // the chapter folder, or the archive
  std::string entry;         // a loose page's full path, or the entry name
  bool in_archive = false;
};

// Each item is {chapterPath, entry, inArchive} or the array [chapterPath,
// entry, inArchive]; fails with the decoder's text for anything else.
Result<std::vector<PageSel>> selections_from_json(const nlohmann::ordered_json& value);

// Why the loose page `file` may not be touched as a page of `chapter`; none
// when it may. A path that cannot be resolved gives the system's text.
// What a read reaches is the link's target, so a Read resolves the file
// itself too; a Remove takes away only the name, so only the
// folder holding the name is resolved.
enum class Use { Read, Remove };
std::optional<std::string> loose_page_refusal(const std::filesystem::path& chapter, const std::filesystem::path& file,
                                              Use use);

// Why `archive` may not be rewritten; none when it may.
std::optional<std::string> archive_refusal(const std::filesystem::path& archive);

// The archive opened for reading, or the system's text when the file cannot
// be opened, or libzip's when it is not a ZIP archive.
Result<library::archive::ZipReader> open_zip(const std::filesystem::path& archive);

}  // namespace varnel::dedup
