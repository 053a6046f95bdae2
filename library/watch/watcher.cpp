/*
 * Turns debounced folder changes into "library:changed" events and a bounded list of paths for the
 * interface to collect. watch_library_blocking swaps the watcher; the handler it installs filters
 * each batch on the watcher's thread, stores the paths and then emits, so a take_library_changes
 * call prompted by the event finds them. Two locks split the state: mu covers a whole restart,
 * changes_mu just the list, and the handler takes only the second, so it can finish while a
 * restart holds the first.
 */
#include "library/watch/watcher.h"

#include <algorithm>

#include "base/utf8.h"
#include "library/trash/trash.h"
#include "shell/dispatcher.h"
#include "shell/services/netfs.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;

// ModifyMetadata and Other do not count, so a batch holding nothing else stays silent.
bool counts(ChangeKind k) {
  return k == ChangeKind::Create || k == ChangeKind::Remove || k == ChangeKind::ModifyData || k == ChangeKind::Rename;
}

// The part of `path` below `root`, when `root` is a leading part of it.
std::optional<fs::path> below(const fs::path& path, const fs::path& root) {
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    // Whole components are compared, so the root /books does not hold /books2/a.
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

}  // namespace

bool is_ignored_change_path(const fs::path& path, const std::vector<fs::path>& roots) {
  fs::path part = path;
  for (const auto& root : roots) {
    // The root's own components drop out here, so a library stored inside an "optimized ..."
    // folder still reports its changes. A path under none of the roots is checked whole.
    if (auto rest = below(path, root)) {
      part = std::move(*rest);
      break;
    }
  }
  for (const auto& comp : part) {
    std::string text = comp.string();
    if (!base::is_valid_utf8(text)) continue;
    std::string_view t = base::trim_white_space(text);
    if (t.size() < 10) continue;
    // "Optimized 720p" gives the head "optimized " and matches; a bare "optimized" has nine bytes
    // and was passed over above.
    std::string head(t.substr(0, 10));
    for (char& c : head)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (head == "optimized ") return true;
  }
  return false;
}

// True exactly when counted_change_paths would return at least one path.
bool batch_emits(const ChangeBatch& batch, const std::vector<fs::path>& roots) {
  if (!batch.errors.empty()) return false;
  for (const auto& change : batch.changes) {
    if (!counts(change.kind)) continue;
    for (const auto& p : change.paths)
      if (!is_ignored_change_path(p, roots)) return true;
  }
  return false;
}

std::vector<fs::path> counted_change_paths(const ChangeBatch& batch, const std::vector<fs::path>& roots) {
  std::vector<fs::path> out;
  if (!batch.errors.empty()) return out;
  for (const auto& change : batch.changes) {
    if (!counts(change.kind)) continue;
    // Each path of a rename is judged by itself, so a move out of an ignored folder counts through
    // its new name alone.
    for (const auto& p : change.paths)
      if (!is_ignored_change_path(p, roots)) out.push_back(p);
  }
  return out;
}

Result<void> watch_library_blocking(App& app, LibraryWatcher& state, const std::vector<std::string>& roots) {
  base::MutexLock lock(state.mu);
  // The old watcher goes before the list is cleared, so its handler cannot add paths of the old
  // roots afterwards. changes_mu is not held yet, because that handler may need it to finish.
  state.watcher.reset();
  {
    base::MutexLock changes(state.changes_mu);
    state.changes.clear();
  }
  std::vector<fs::path> kept;
  for (const auto& root : roots) {
    auto info = netfs::probe(root);
    if (info.online && !info.network) kept.emplace_back(root);
  }
  if (kept.empty()) return {};
  // The handler keeps its own copy of the roots, but refers to app and state, which must outlive
  // the watcher.
  auto watcher = TreeWatcher::create(kWatchWindow, [&app, &state, kept](const ChangeBatch& batch) {
    auto paths = counted_change_paths(batch, kept);
    if (paths.empty()) return;
    {
      base::MutexLock changes(state.changes_mu);
      for (const auto& p : paths) state.changes.push_back(p.string());
      // The oldest paths go first: with 300 stored, the first 44 are erased and 256 stay.
      if (state.changes.size() > kLibraryChangesKept)
        state.changes.erase(state.changes.begin(),
                            state.changes.end() - static_cast<std::ptrdiff_t>(kLibraryChangesKept));
    }
    app.emit("library:changed", nullptr);
  });
  // The old watcher is already gone, so after a failure nothing is watched.
  if (!watcher) return fail(watcher.error());
  for (const auto& root : kept) (*watcher)->watch(root);  // an unwatchable root is skipped
  state.watcher = std::move(*watcher);
  return {};
}

void register_watch_commands() {
  register_command("delete_series", [](Call& c) -> Result<json> {
    auto roots = c.args.req<std::vector<std::string>>("libraryRoots");
    auto paths = c.args.req<std::vector<std::string>>("paths");
    return answer(delete_series_blocking(roots, paths));
  });
  register_command("take_library_changes", [](Call& c) -> Result<json> {
    LibraryWatcher& state = c.app.state<LibraryWatcher>();
    base::MutexLock lock(state.changes_mu);
    json out = json::array();
    for (const auto& p : state.changes) out.push_back(base::lossy_utf8(p));
    // Cleared under the same lock as the copy, so a change arriving meanwhile waits for the next
    // call.
    state.changes.clear();
    return out;
  });
  register_command("watch_library", [](Call& c) -> Result<json> {
    auto roots = c.args.req<std::vector<std::string>>("roots");
    return answer(watch_library_blocking(c.app, c.app.state<LibraryWatcher>(), roots));
  });
}

}  // namespace varnel::library
