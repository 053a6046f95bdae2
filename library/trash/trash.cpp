/*
 * Moves library items to the Trash after checking where they really are. Roots and entries are
 * first resolved to canonical paths; each entry must then lie below some root before
 * move_to_trash() hands it to GIO. Entries are handled one by one with no rollback.
 */
#include "library/trash/trash.h"

#include <gio/gio.h>

#include <system_error>

#include "base/gobject.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;

// Whether `root` is a proper leading part of `path`, component by component.
bool strictly_inside(const fs::path& path, const fs::path& root) {
  // Both paths must already be canonical, since ".." would be compared as plain text. Whole
  // components are compared, so "/lib/a" is inside "/lib" but "/library/a" is not.
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  // Nothing left over means the path is the root itself, which must not be trashed.
  return p != path.end();
}

}  // namespace

Result<void> move_to_trash(const fs::path& item) {
  base::GObjectPtr<GFile> file(g_file_new_for_path(item.c_str()));
  base::GErrorGuard err;
  if (g_file_trash(file.get(), nullptr, err.out())) return {};
  return fail(err.message("unknown error"));
}

Result<std::vector<std::string>> delete_series_blocking(const std::vector<std::string>& roots,
                                                        const std::vector<std::string>& paths) {
  std::vector<fs::path> resolved_roots;
  for (const auto& r : roots) {
    std::error_code ec;
    auto c = fs::canonical(r, ec);
    // A root that does not resolve, such as an unmounted drive, is left out and the others still
    // count.
    if (!ec) resolved_roots.push_back(std::move(c));
  }
  if (resolved_roots.empty()) return fail("Library folder not found.");
  std::vector<std::string> moved;
  for (const auto& entry : paths) {
    std::error_code ec;
    // The resolved path is what gets checked and moved, so a link inside the library that leads
    // outside it is refused.
    fs::path item = fs::canonical(entry, ec);
    if (ec) continue;  // already gone
    bool admitted = false;
    for (const auto& root : resolved_roots)
      if ((admitted = strictly_inside(item, root))) break;
    if (!admitted) return fail("Refusing to delete a folder outside your library: " + entry);
    auto status = fs::status(item, ec);
    if (ec || (!fs::is_directory(status) && !fs::is_regular_file(status))) continue;  // not touched
    if (auto r = move_to_trash(item); !r) return fail("Could not delete " + entry + ": " + r.error());
    moved.push_back(entry);
  }
  return moved;
}

}  // namespace varnel::library
