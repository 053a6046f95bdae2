// Managed state of the folder watcher: the running watcher, if any.
#pragma once

#include <memory>
#include <mutex>

namespace varnel {
struct LibraryWatcher {
  std::mutex mu;
  std::shared_ptr<void> watcher;
};
}  // namespace varnel
