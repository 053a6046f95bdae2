// The library folder watcher: one process-wide watcher over the library
// roots that are local and reachable, emitting "library:changed" (payload
// null) at most once per debounced batch of changes. Changes inside the
// optimizer's "optimized ..." folders do not count. Network shares and
// roots that do not answer are never watched.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "library/watch/tree_watcher.h"
#include "library/watch/watcher_state.h"
#include "shell/app.h"
#include "shell/result.h"

namespace varnel::library {

// 1 s plus the interface's 500 ms.
inline constexpr std::chrono::milliseconds kWatchWindow{1500};

// Replaces the running watcher with one over `roots` (those that probe as
// local and online, in order). Holds the state's lock for the whole call,
// probes included, so calls are serialised. Blocking-pool work.
Result<void> watch_library_blocking(App& app, LibraryWatcher& state, const std::vector<std::string>& roots);

// Whether one change below the watched `roots` is ignored: some component
// below the first root that holds it reads "optimized " once trimmed and
// lower-cased.
bool is_ignored_change_path(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// Whether a debounced batch should emit: it is no error batch and holds a
// creation, removal, data change or rename of a path that is not ignored.
bool batch_emits(const ChangeBatch& batch, const std::vector<std::filesystem::path>& roots);

// The newest reported change paths kept for take_library_changes.
inline constexpr std::size_t kLibraryChangesKept = 256;

// The change paths of a batch that count (see batch_emits), in order.
std::vector<std::filesystem::path> counted_change_paths(const ChangeBatch& batch,
                                                        const std::vector<std::filesystem::path>& roots);

// Attaches watch_library, take_library_changes and delete_series.
void register_watch_commands();

}  // namespace varnel::library
