// Managed state of the folder watcher: the running watcher, if any. Calls
// of watch_library hold `mu` for their whole run.
#pragma once

#include <memory>
#include <mutex>

namespace varnel {
namespace library {
class TreeWatcher;
}
struct LibraryWatcher {
  std::mutex mu;
  std::shared_ptr<library::TreeWatcher> watcher;
};
}  // namespace varnel
