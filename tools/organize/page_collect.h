// Volume page collection: the pages of the chapters chosen for one volume,
// in reading order, each with the entry name it takes in the volume.
//
// Folder chapters give their image files, ZIP chapters their image entries
// (in the chapter's inner folder when it has one), each sorted by name as
// bytes; an archive that is not a ZIP is walked front to back with the
// reader its extension names. Unreadable folders, entries and archives are
// left out: collection never fails. Only locations are kept, except for
// pages of archives that cannot be read out of order, which are copied into
// an unnamed scratch file in `scratch_dir` (else the system temporary
// folder, else memory). Page names are "{chapter}_{page}_{own name}", the
// 1-based chapter position in the volume and the page's running 1-based
// number, padded to 3 and 4 digits or to the digits the volume needs. Runs on
// the caller's (blocking) thread.
#pragma once

#include <filesystem>
#include <vector>

#include "library/model/chapters.h"
#include "tools/organize/volume_pages.h"

namespace varnel::organize {

// Reports 5 + 25 (c + 1) div m after chapter c of m.
VolumePages collect_volume_pages(const std::vector<library::Chapter>& chapters, const PercentFn& progress,
                                 const std::filesystem::path& scratch_dir = {});

}  // namespace varnel::organize
