// The entry names of a ZIP archive as libzip gives them with its default
// encoding handling, read from the central directory (zip_directory.h)
// without opening the archive through libzip, so that readers which later
// open entries through libzip by index or name see the same names. Only
// an archive the directory reader cannot vouch for is opened with libzip.
//
// A NUL byte reads as a space. A name flagged UTF-8 (bit 11) must be UTF-8
// as libzip checks it (lead and continuation bytes; ASCII controls other
// than tab, line feed and carriage return are not allowed), else libzip
// refuses the whole archive; so must its comment. An unflagged name stays as it is when it
// passes that check and is read as CP437 otherwise. A matching Info-ZIP
// Unicode path that passes the check replaces the name. Pure; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/util/zip_directory.h"

namespace varnel::library {

// None when libzip would refuse the archive for this name.
std::optional<std::string> zip_name_text(const ZipDirEntry& entry);

// Every entry's name in directory order from a complete directory; none
// when it is not complete or a flagged name is not UTF-8.
std::optional<std::vector<std::string>> zip_entry_names(const ZipDirectory& directory);
// The same for a file; where its directory gives none, libzip opens it
// (which may still succeed). None when libzip cannot open it either.
std::optional<std::vector<std::string>> zip_entry_names(const std::filesystem::path& archive);

}  // namespace varnel::library
