// Launch at login through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/com.varnel.desktop.desktop, else
// ~/.config/autostart/...), started with no extra arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/result.h"

namespace varnel::autostart {

// Nothing when neither XDG_CONFIG_HOME nor HOME gives an absolute base.
std::optional<std::filesystem::path> entry_path();

bool is_enabled();
// Writes the entry atomically, launching `program`.
Result<void> enable(const std::filesystem::path& program);
Result<void> disable();

// The entry's text; `program` quoted for the Exec key.
std::string entry_text(const std::filesystem::path& program);

}  // namespace varnel::autostart
