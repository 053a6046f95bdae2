/*
 * Derives the policy, the allow list and the interface's table from one origin table in a single
 * pass, so the three agree. The origins command later answers from the stored configuration, the
 * registration command from the local registration.
 */
#include "config/install.h"

#include "config/origins.h"
#include "config/origins_values.h"
#include "config/permissions.h"
#include "config/policy.h"
#include "config/registration.h"
#include "shell/dispatcher.h"

namespace varnel::app_config {

void install(AppConfig& c) {
  const Origins& o = origins();
  c.csp = policy_directives(o);
  c.grants = grants();
  c.http_allow = http_allow_list(o);
  c.origins = to_json(o);
  c.updater_endpoint = o.update_endpoint;
  c.updater_pubkey = kUpdatePubkey;
}

void register_commands() {
  register_command("app_origins", [](Call&) -> Result<json> { return json(config().origins); });
  register_command("tracking_registration", [](Call&) -> Result<json> { return json(to_json(local_registration())); });
}

}  // namespace varnel::app_config
