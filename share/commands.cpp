#include "share/commands.h"

#include "share/discovery.h"
#include "share/identity.h"
#include "share/items.h"
#include "share/receive.h"
#include "share/send.h"
#include "share/service.h"
#include "share/state.h"
#include "shell/dirs.h"
#include "shell/dispatcher.h"

namespace varnel::share {

void register_commands() {
  register_command("share_start", [](Call& c) -> Result<json> {
    StartOptions o;
    o.name = c.args.req<std::string>("name");
    o.roots = c.args.req<std::vector<std::string>>("roots");
    o.data_dir = dirs::data_dir();
    // Before the lock: the file system may be slow.
    if (o.data_dir) o.identity = load_or_create_identity(*o.data_dir);
    App& app = c.app;
    o.emitter = [&app](const std::string& name, const json& payload) { app.emit(name, payload); };
    auto& st = c.app.state<ShareState>();
    base::MutexLock lock(st.mu);
    if (st.running) {
      stop_running(*st.running);
      st.running.reset();
    }
    o.device_id = device_id();
    auto run = start(std::move(o));
    if (!run) return fail(run.error());
    std::shared_ptr<Running> running = std::move(run).value();
    ShareStatus status = status_of(running.get());
    st.running = std::move(running);
    return json(status);
  });
  register_command("share_stop", [](Call& c) -> Result<json> {
    auto& st = c.app.state<ShareState>();
    base::MutexLock lock(st.mu);
    if (st.running) {
      stop_running(*st.running);
      st.running.reset();
    }
    return json(status_of(nullptr));
  });
  register_command("share_status", [](Call& c) -> Result<json> {
    auto& st = c.app.state<ShareState>();
    base::MutexLock lock(st.mu);
    return json(status_of(st.running.get()));
  });
  register_command("share_set_roots", [](Call& c) -> Result<json> {
    auto roots = c.args.req<std::vector<std::string>>("roots");
    auto shared = c.app.state<ShareState>().shared();
    if (!shared) return fail(shared.error());
    (*shared)->roots.with([&](auto& r) { r = std::move(roots); });
    return json(nullptr);
  });
  register_command("share_peers", [](Call& c) -> Result<json> {
    auto shared = c.app.state<ShareState>().shared();
    if (!shared) return fail(shared.error());
    json out = json::array();
    for (const auto& p : list_peers(**shared, unix_now())) out.push_back(p);
    return out;
  });
  register_command("share_incoming", [](Call& c) -> Result<json> {
    auto shared = c.app.state<ShareState>().shared();
    if (!shared) return fail(shared.error());
    json out = json::array();
    for (const auto& o : list_incoming(**shared)) out.push_back(o);
    return out;
  });
  register_command("share_respond", [](Call& c) -> Result<json> {
    auto id = c.args.req<std::string>("id");
    auto accept = c.args.req<bool>("accept");
    auto shared = c.app.state<ShareState>().shared();
    if (!shared) return fail(shared.error());
    return answer(respond(**shared, id, accept));
  });
  register_command("share_series_items", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto title = c.args.req<std::string>("title");
    json out = json::array();
    for (const auto& item : series_items(path, title)) out.push_back(item);
    return out;
  });
  register_command("share_send", [](Call& c) -> Result<json> {
    auto peer = c.args.req<std::string>("peerId");
    const json& raw = c.args.raw("items");
    if (raw.is_null()) c.args.fail("items", "command share_send missing required key items");
    if (!raw.is_array()) c.args.fail("items", "invalid type: " + Args::type_phrase(raw) + ", expected a sequence");
    std::vector<SendItem> items;
    for (const auto& j : raw) {
      try {
        SendItem item;
        from_json(j, item);
        items.push_back(std::move(item));
      } catch (const RecordError& e) {
        c.args.fail("items", e.what());
      }
    }
    auto shared = c.app.state<ShareState>().shared();
    if (!shared) return fail(shared.error());
    return answer(send(*shared, peer, std::move(items)));
  });
  register_command("share_cancel", [](Call& c) -> Result<json> {
    auto id = c.args.req<std::string>("id");
    auto shared = c.app.state<ShareState>().shared();
    if (!shared) return fail(shared.error());
    cancel(**shared, id);
    return json(nullptr);
  });
  register_command("share_transfers", [](Call& c) -> Result<json> {
    auto shared = c.app.state<ShareState>().shared();
    if (!shared) return fail(shared.error());
    json out = json::array();
    for (const auto& t : list_transfers(**shared)) out.push_back(t);
    return out;
  });
  register_command("share_clear_finished", [](Call& c) -> Result<json> {
    auto shared = c.app.state<ShareState>().shared();
    if (!shared) return fail(shared.error());
    clear_finished(**shared);
    return json(nullptr);
  });
  register_command("share_forget_device", [](Call& c) -> Result<json> {
    auto id = c.args.req<std::string>("id");
    auto dir = dirs::data_dir();
    if (!dir) return json(false);
    auto forgot = KnownDevices(*dir).forget(id);
    if (!forgot) return fail("Couldn't forget that device: " + forgot.error());
    return json(*forgot);
  });
}

}  // namespace varnel::share
