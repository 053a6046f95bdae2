/*
 * Recognises volume files by extension and tells whether a folder directly holds one.
 */
#include "library/model/volume_files.h"

#include "library/model/names.h"
#include "library/util/dir_entries.h"

namespace varnel::library {

bool is_volume_file_ext(std::string_view ext) { return ext == "cbz" || ext == "cbr" || ext == "epub" || ext == "pdf"; }

bool directory_has_volume_files(const std::filesystem::path& folder) {
  DirEntries dir(folder);
  DirEntries::Entry e;
  // The name is tested first, so is_file runs just for matching names.
  while (dir.next(e))
    if (is_volume_file_ext(ext_lower(e.name)) && dir.is_file(e)) return true;
  return false;
}

}  // namespace varnel::library
