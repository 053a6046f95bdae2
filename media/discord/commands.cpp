// Both run on the main thread and return at once.
#include "media/discord/commands.h"

#include "media/discord/presence.h"
#include "shell/dispatcher.h"

namespace varnel::discord {

void register_commands() {
  register_command("discord_presence_set", [](Call& c) -> Result<json> {
    // Any JSON value decodes; null (or no value) is the clear.
    set_activity(c.args.raw("activity"));
    return json(nullptr);
  });
  register_command("discord_presence_status", [](Call&) -> Result<json> { return to_json(status()); });
}

}  // namespace varnel::discord
