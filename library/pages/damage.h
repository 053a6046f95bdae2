// Damaged chapter archives, named for the tools' reports.
//
// A ZIP chapter whose central directory cannot be read is read front to
// back instead: what that walk still gets out of it, and where it stops,
// is what the damage text says. Archives of other formats and folders are
// never called damaged here; their unreadable pages are named by the tool
// that meets them. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "library/model/chapters.h"

namespace varnel::library {

// "no readable ZIP directory; 1 of the pages could be read, the rest is
// lost" and the like; none when the chapter is not a ZIP-named archive or
// its directory reads.
std::optional<std::string> zip_damage(const std::filesystem::path& archive);

// "{file name}: {damage}" for a damaged chapter, none for a sound one.
std::optional<std::string> chapter_damage(const Chapter& chapter);

// "{file name}: {what}", the name made valid UTF-8.
std::string damage_line(const std::filesystem::path& file, const std::string& what);

}  // namespace varnel::library
