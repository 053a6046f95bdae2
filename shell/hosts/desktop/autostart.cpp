/*
 * Turns launch at login on and off by creating or removing one desktop entry, so the file's
 * existence is the state that is read back. entry_path() picks the location the other functions
 * share, entry_text() builds the contents, and enable() puts them in place through a temporary
 * file and a rename.
 */
#include "shell/hosts/desktop/autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "shell/dirs.h"
#include "shell/log.h"

namespace varnel::autostart {
namespace fs = std::filesystem;

std::optional<fs::path> entry_path() {
  fs::path base;
  // A relative or empty value counts as unset: "conf" here with HOME=/home/a gives
  // /home/a/.config.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
    base = fs::path(h) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "autostart" / (std::string(dirs::kIdentifier) + ".desktop");
}

std::string entry_text(const fs::path& program) {
  // Desktop-entry quoting: the whole path in double quotes, with ", `, $
  // and \ escaped by a backslash; "%" doubled as field codes would take it.
  std::string quoted = "\"";
  for (char c : program.string()) {
    // Each quoting backslash is itself escaped once more by the string rule.
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    // Two backslashes are written: /a$b becomes "/a\\$b", which the string rule reduces to \$ and
    // the quoting rule to $.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Varnel\n"
         "Exec=" +
         quoted +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool is_enabled() {
  auto p = entry_path();
  std::error_code ec;
  return p && fs::is_regular_file(*p, ec);
}

Result<void> enable(const fs::path& program) {
  auto p = entry_path();
  if (!p) return fail("Launch at login needs a home folder.");
  std::error_code ec;
  // The error is not tested here; if the folder is missing, opening the file below fails and is
  // reported.
  fs::create_directories(p->parent_path(), ec);
  // The temporary file sits beside the entry because a rename cannot cross file systems.
  fs::path tmp = p->parent_path() / ("." + p->filename().string() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << entry_text(program);
    // Closing before the test flushes the buffer, so a full disk also shows in the stream's state.
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      log_line("Autostart", "writing the entry failed");
      return fail("Couldn't turn on launch at login.");
    }
  }
  fs::rename(tmp, *p, ec);
  if (ec) {
    fs::remove(tmp, ec);
    log_line("Autostart", "placing the entry failed: " + ec.message());
    return fail("Couldn't turn on launch at login.");
  }
  return {};
}

Result<void> disable() {
  auto p = entry_path();
  if (!p) return {};
  std::error_code ec;
  // A missing file sets no error, so disabling twice succeeds.
  fs::remove(*p, ec);
  if (ec) {
    log_line("Autostart", "removing the entry failed: " + ec.message());
    return fail("Couldn't turn off launch at login.");
  }
  return {};
}

}  // namespace varnel::autostart
