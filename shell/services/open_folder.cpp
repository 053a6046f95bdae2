/*
 * Hands a folder to the desktop's default opener once the extension list, an absolute-path test
 * and a stat have let it through. The extension test reads only the text of the path, so it runs
 * before the disk is touched.
 */
#include "shell/services/open_folder.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace varnel {
namespace {

constexpr std::array<std::string_view, 24> kRefused = {
    "app",       "appex",    "bundle", "plugin", "framework",   "kext",       "dext",    "xpc",
    "prefpane",  "workflow", "action", "saver",  "qlgenerator", "mdimporter", "service", "systemextension",
    "component", "vst",      "vst3",   "pkg",    "mpkg",        "terminal",   "command", "tool"};

}  // namespace

bool has_refused_extension(const std::string& path) {
  // "Tool.app/" and "Tool.app/." name Tool.app itself.
  std::string_view name = path;
  // Repeats until neither ending is left: "/x/Tool.app/./" becomes "/x/Tool.app/.", then
  // "/x/Tool.app", whose extension is ".app".
  while (name.size() > 1 && (name.ends_with("/") || name.ends_with("/.")))
    name.remove_suffix(name.ends_with("/") ? 1 : 2);
  std::string ext = std::filesystem::path(name).extension().string();
  if (ext.size() < 2) return false;
  ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(kRefused.begin(), kRefused.end(), ext) != kRefused.end();
}

Result<void> open_folder(const std::string& path) {
  if (has_refused_extension(path) || !std::filesystem::path(path).is_absolute()) return fail("Not a folder.");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("Not a folder.");
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  // Both GIO calls report through the same err, so a null uri skips the launch and the check below
  // returns its message.
  if (uri) {
    g_app_info_launch_default_for_uri(uri, nullptr, &err);
    g_free(uri);
  }
  if (!err) return {};
  std::string text = err->message;
  g_error_free(err);
  return fail(text);
}

}  // namespace varnel
