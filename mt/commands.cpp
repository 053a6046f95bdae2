// The offline translator's commands. Install and remove wait on the network
// and the disk, so their rows run on the blocking pool.
#include "mt/commands.h"

#include "mt/installer.h"
#include "mt/registry.h"
#include "shell/dispatcher.h"

namespace varnel::offline_mt {

void register_commands() {
  register_command("offline_mt_status", [](Call& c) -> Result<json> {
    auto source = c.args.req<std::string>("source");
    auto target = c.args.req<std::string>("target");
    return answer(status(source, target));
  });
  register_command("offline_mt_languages",
                   [](Call& c) -> Result<json> { return json(languages(c.args.req<std::string>("source"))); });
  register_command("offline_mt_install", [](Call& c) -> Result<json> {
    auto source = c.args.req<std::string>("source");
    auto target = c.args.req<std::string>("target");
    App& app = c.app;
    return answer(install_with(source, target, [&app](const Progress& p) { app.emit("offline-mt:install", p); }));
  });
  register_command("offline_mt_remove", [](Call&) -> Result<json> { return answer(remove()); });
}

}  // namespace varnel::offline_mt
