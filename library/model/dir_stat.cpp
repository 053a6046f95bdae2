/*
 * Takes a folder's change signature through a FolderListing that lives only for the call.
 */
#include "library/model/dir_stat.h"

#include "library/model/folder_listing.h"

namespace varnel::library {

DirStat dir_stat(const std::filesystem::path& folder) { return FolderListing(folder).stat(); }

}  // namespace varnel::library
