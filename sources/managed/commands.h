// The managed server's commands: install and start, update, status, the
// full stop, the idle stop, uninstall and the update check; and the version
// rule the check uses.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/result.h"
#include "sources/managed/install.h"

namespace varnel::suwayomi_manage {

struct UpdateInfo {
  std::optional<std::string> current;  // what the running managed server reports
  std::optional<std::string> latest;   // the feed's "tag_name"
  bool update_available = false;
};
nlohmann::ordered_json to_json(const UpdateInfo& u);

// Whether `a` names a newer version than `b`: their runs of digits compared
// as number lists (a longer list wins a tie on the common part); without
// digits on either side, whether the texts differ.
bool version_newer(std::string_view a, std::string_view b);
// The latest release's tag, or none.
std::optional<std::string> latest_tag();

// Ends spawned and adopted servers, then sweeps the port if something still answers.
void managed_stop();
// Ends spawned and adopted servers only; whether there were any.
bool idle_stop();
Result<ManagedStatus> uninstall(App& app);
UpdateInfo check_update(App& app);

void register_commands();

}  // namespace varnel::suwayomi_manage
