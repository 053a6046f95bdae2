// A recursive folder watcher on inotify with a per-path debouncer.
//
// watch() places one inotify watch per folder below a root (symbolic links
// to folders are not followed); folders created or moved in later are
// watched as they appear, and a folder moved within the tree keeps its
// watches under the new name. The two halves of a rename are paired by
// their cookie into one Rename change carrying both paths.
//
// Changes are queued per path, repeats of one change kept once; every
// quarter of the window the debouncer hands the handler one batch with the
// changes of every path that has been quiet for the whole window, in the
// order they first arrived. Queue
// overflows arrive as a batch of errors. The handler runs on the watcher's
// own thread, which lives until the watcher is destroyed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::library {

enum class ChangeKind { Create, Remove, ModifyData, ModifyMetadata, Rename, Other };

struct Change {
  ChangeKind kind = ChangeKind::Other;
  std::vector<std::filesystem::path> paths;  // a rename: from, then to
};

struct ChangeBatch {
  std::vector<Change> changes;
  std::vector<std::string> errors;  // non-empty for an error batch
};

class TreeWatcher {
 public:
  using Handler = std::function<void(const ChangeBatch&)>;

  static Result<std::unique_ptr<TreeWatcher>> create(std::chrono::milliseconds window, Handler handler);
  ~TreeWatcher();
  TreeWatcher(const TreeWatcher&) = delete;
  TreeWatcher& operator=(const TreeWatcher&) = delete;

  // Watches `root` and every folder below it; false when the root itself
  // cannot be watched. Folders below that cannot be watched are skipped.
  bool watch(const std::filesystem::path& root);

  // Folders currently watched.
  std::size_t watch_count() const;

  struct Impl;

 private:
  explicit TreeWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnel::library
