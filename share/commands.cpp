/*
 * Binds command names to handlers that start, stop, query and use the sharing service. The start,
 * stop and status handlers hold ShareState::mu while they touch st.running; most of the others go
 * through on_shared, which fetches the running core or fails the call. Arguments are read before
 * the core is fetched, so a bad argument is reported even while sharing is off. Results leave as
 * JSON, with null where there is nothing to tell.
 */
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

namespace {

// Stops the running service, if any; `st.mu` is held.
void stop_locked(ShareState& st) REQUIRES(st.mu) {
  // Having nothing to stop is fine, so share_start and share_stop can both call this
  // unconditionally.
  if (!st.running) return;
  stop_running(*st.running);
  st.running.reset();
}

template <class List>
json array_of(const List& list) {
  // Starts from an explicit array so that an empty list becomes [] and not null.
  json out = json::array();
  for (const auto& item : list) out.push_back(item);
  return out;
}

// Runs `fn` on the running service's core, or fails "Varnel Share is off. …".
template <class Fn>
Result<json> on_shared(Call& c, Fn fn) {
  // The local pointer keeps the core alive until fn returns, even if the service is stopped
  // meanwhile.
  auto shared = c.app.state<ShareState>().shared();
  if (!shared) return fail(shared.error());
  return fn(*shared);
}

// Also serves as a restart: a running service is stopped before the new one starts. If the new
// start fails, sharing is therefore off, not back on the old settings.
Result<json> share_start(Call& c) {
  StartOptions o;
  o.name = c.args.req<std::string>("name");
  o.roots = c.args.req<std::vector<std::string>>("roots");
  o.data_dir = dirs::data_dir();
  // Before the lock: the file system may be slow.
  if (o.data_dir) o.identity = load_or_create_identity(*o.data_dir);
  App& app = c.app;
  // Holds the App by reference, so the App must outlive the service that emits through it.
  o.emitter = [&app](const std::string& name, const json& payload) { app.emit(name, payload); };
  auto& st = c.app.state<ShareState>();
  base::MutexLock lock(st.mu);
  stop_locked(st);
  o.device_id = device_id();
  auto run = start(std::move(o));
  if (!run) return fail(run.error());
  std::shared_ptr<Running> running = std::move(run).value();
  // Taken before the move below, which leaves `running` null.
  ShareStatus status = status_of(running.get());
  st.running = std::move(running);
  return json(status);
}

// Succeeds when nothing was running, too, and answers with the same "off" status.
Result<json> share_stop(Call& c) {
  auto& st = c.app.state<ShareState>();
  base::MutexLock lock(st.mu);
  stop_locked(st);
  return json(status_of(nullptr));
}

Result<json> share_status(Call& c) {
  auto& st = c.app.state<ShareState>();
  base::MutexLock lock(st.mu);
  return json(status_of(st.running.get()));
}

// The items of a send, each read as its record; a bad one fails the call
// as a bad argument.
std::vector<SendItem> send_items(Call& c) {
  const json& raw = c.args.raw("items");
  // A null value is treated like an absent key and gets the missing-key message.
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
  return items;
}

Result<json> share_forget_device(Call& c) {
  auto id = c.args.req<std::string>("id");
  auto dir = dirs::data_dir();
  // Without a data folder there are no remembered devices, so the answer is false and not an
  // error. The service need not be running.
  if (!dir) return json(false);
  auto forgot = KnownDevices(*dir).forget(id);
  if (!forgot) return fail("Couldn't forget that device: " + forgot.error());
  return json(*forgot);
}

}  // namespace

void register_commands() {
  register_command("share_start", share_start);
  register_command("share_stop", share_stop);
  register_command("share_status", share_status);
  register_command("share_set_roots", [](Call& c) -> Result<json> {
    auto roots = c.args.req<std::vector<std::string>>("roots");
    return on_shared(c, [&](const std::shared_ptr<Shared>& s) -> Result<json> {
      // Replaces the whole list of the running service, without a restart; roots missing from the
      // new list are gone.
      s->roots.with([&](auto& r) { r = std::move(roots); });
      return json(nullptr);
    });
  });
  register_command("share_peers", [](Call& c) {
    return on_shared(
        c, [](const std::shared_ptr<Shared>& s) -> Result<json> { return array_of(list_peers(*s, unix_now())); });
  });
  register_command("share_incoming", [](Call& c) {
    return on_shared(c, [](const std::shared_ptr<Shared>& s) -> Result<json> { return array_of(list_incoming(*s)); });
  });
  register_command("share_respond", [](Call& c) {
    auto id = c.args.req<std::string>("id");
    auto accept = c.args.req<bool>("accept");
    return on_shared(c, [&](const std::shared_ptr<Shared>& s) { return answer(respond(*s, id, accept)); });
  });
  register_command("share_series_items", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto title = c.args.req<std::string>("title");
    // Works from the path and title alone, so it answers while sharing is off.
    return array_of(series_items(path, title));
  });
  register_command("share_send", [](Call& c) {
    auto peer = c.args.req<std::string>("peerId");
    auto items = send_items(c);
    // Hands over the shared pointer itself, not a reference, so send can keep the core beyond this
    // call.
    return on_shared(c, [&](const std::shared_ptr<Shared>& s) { return answer(send(s, peer, std::move(items))); });
  });
  register_command("share_cancel", [](Call& c) {
    auto id = c.args.req<std::string>("id");
    return on_shared(c, [&](const std::shared_ptr<Shared>& s) -> Result<json> {
      cancel(*s, id);
      return json(nullptr);
    });
  });
  register_command("share_transfers", [](Call& c) {
    return on_shared(c, [](const std::shared_ptr<Shared>& s) -> Result<json> { return array_of(list_transfers(*s)); });
  });
  register_command("share_clear_finished", [](Call& c) {
    return on_shared(c, [](const std::shared_ptr<Shared>& s) -> Result<json> {
      clear_finished(*s);
      return json(nullptr);
    });
  });
  register_command("share_forget_device", share_forget_device);
}

}  // namespace varnel::share
