// Managed state of the folder watcher: the running watcher, if any. Calls
// of watch_library hold `mu` for their whole run.
#pragma once

#include <memory>

#include "base/mutex.h"

namespace varnel {
namespace library {
class TreeWatcher;
}
struct LibraryWatcher {
  base::Mutex mu;
  std::shared_ptr<library::TreeWatcher> watcher GUARDED_BY(mu);
};
}  // namespace varnel
