#include "library/trash/trash.h"

#include <gio/gio.h>

#include <system_error>

namespace varnel::library {
namespace {

namespace fs = std::filesystem;

// Whether `root` is a proper leading part of `path`, component by component.
bool strictly_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return p != path.end();
}

}  // namespace

Result<void> move_to_trash(const fs::path& item) {
  GFile* file = g_file_new_for_path(item.c_str());
  GError* err = nullptr;
  bool ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (ok) return {};
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return fail(text);
}

Result<std::vector<std::string>> delete_series_blocking(const std::vector<std::string>& roots,
                                                        const std::vector<std::string>& paths) {
  std::vector<fs::path> resolved_roots;
  for (const auto& r : roots) {
    std::error_code ec;
    auto c = fs::canonical(r, ec);
    if (!ec) resolved_roots.push_back(std::move(c));
  }
  if (resolved_roots.empty()) return fail("Library folder not found.");
  std::vector<std::string> moved;
  for (const auto& entry : paths) {
    std::error_code ec;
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
