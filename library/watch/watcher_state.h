// Managed state of the folder watcher: the running watcher, if any. Calls
// of watch_library hold `mu` for their whole run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace varnel {
namespace library {
class TreeWatcher;
}
struct LibraryWatcher {
  base::Mutex mu;
  std::shared_ptr<library::TreeWatcher> watcher GUARDED_BY(mu);
  // The paths of the changes reported since the interface last took them
  // (the newest kLibraryChangesKept), so that it can read those folders
  // once more after a settle: a rename within the second of the folder's
  // last change leaves its signature as it was.
  base::Mutex changes_mu;
  std::vector<std::string> changes GUARDED_BY(changes_mu);
};
}  // namespace varnel
