// The catalog server's commands. Each handler reads its keys in table order
// and takes OpdsServer::mu before any slot.
#include "opds/commands.h"

#include "opds/qr.h"
#include "opds/server.h"
#include "opds/tunnel.h"
#include "shell/dispatcher.h"
#include "shell/services/credentials.h"

namespace varnel::opds {

namespace {

// Runs `f` on the running server's state under the server lock; `idle`
// when the server is stopped.
template <class F>
json with_state(Call& c, F f, json idle = nullptr) {
  // The lock covers both the test of `running` and the whole of `f`, so a slow `f` holds up
  // whoever else wants the server. `f` has finished when this returns, which is why handlers can
  // capture their locals by reference.
  auto& st = c.app.state<OpdsServer>();
  base::MutexLock lock(st.mu);
  if (!st.running) return idle;
  return f(*st.running->state);
}

// Reads the "items" argument as records of T. A list that does not convert is reported against
// that key; nothing is returned after fail(), so this relies on fail() not coming back.
template <class T>
std::vector<T> items(Call& c) {
  json raw = c.args.req<json>("items");
  try {
    return records_from_json<T>(raw);
  } catch (const RecordError& e) {
    c.args.fail("items", e.what());
  }
}

// Registers a command that replaces a whole list, so the caller must send every item and not just
// the changes. Parsing comes before the lock: a bad list leaves the slot as it was. With the
// server stopped, the parsed list is dropped and the answer is null, the same as on success.
template <class T>
void register_list_setter(const char* name, Slot<std::vector<T>> RemoteState::*slot) {
  register_command(name, [slot](Call& c) -> Result<json> {
    auto list = items<T>(c);
    return with_state(c, [&](RemoteState& s) {
      (s.*slot).replace(std::move(list));
      return json(nullptr);
    });
  });
}

// Registers a command that answers with what the slot's take() gives. A stopped server answers []
// rather than null, so the caller gets a list in either case.
template <class T>
void register_take(const char* name, Slot<std::vector<T>> RemoteState::*slot) {
  register_command(name, [slot](Call& c) -> Result<json> {
    return with_state(
        c, [&](RemoteState& s) { return json((s.*slot).take()); }, json::array());
  });
}

}  // namespace

void register_commands() {
  register_command("opds_start", [](Call& c) -> Result<json> {
    StartOptions o;
    o.roots = c.args.req<std::vector<std::string>>("roots");
    o.port = c.args.req<std::uint16_t>("port");
    o.username = c.args.req<std::string>("username");
    o.password = c.args.req<std::string>("password");
    o.bind = c.args.req<std::string>("bind");
    // Uses the server state directly instead of with_state(), which would return early because
    // nothing is running yet.
    return answer(start(c.app.state<OpdsServer>(), c.app, o));
  });
  register_command("opds_stop", [](Call& c) -> Result<json> { return json(stop(c.app.state<OpdsServer>())); });
  register_command("opds_status", [](Call& c) -> Result<json> { return json(status(c.app.state<OpdsServer>())); });

  register_command("opds_set_music_state", [](Call& c) -> Result<json> {
    json music = c.args.raw("music");
    return with_state(c, [&](RemoteState& s) {
      // A JSON null becomes nullopt; without the test the slot would hold an optional that is set
      // and contains null. The reader state below follows the same rule.
      s.music.replace(music.is_null() ? std::nullopt : std::optional<json>(std::move(music)));
      return json(nullptr);
    });
  });
  register_command("opds_set_reader_state", [](Call& c) -> Result<json> {
    json reader = c.args.raw("reader");
    return with_state(c, [&](RemoteState& s) {
      s.reader.replace(reader.is_null() ? std::nullopt : std::optional<json>(std::move(reader)));
      return json(nullptr);
    });
  });
  register_command("opds_set_tools", [](Call& c) -> Result<json> {
    json tools = c.args.req<json>("tools");
    return with_state(c, [&](RemoteState& s) {
      s.tools.replace(std::move(tools));
      return json(nullptr);
    });
  });
  register_command("opds_set_library_meta", [](Call& c) -> Result<json> {
    auto organizable = c.args.req<std::vector<std::string>>("organizable");
    return with_state(c, [&](RemoteState& s) {
      s.organizable.replace(std::move(organizable));
      return json(nullptr);
    });
  });
  register_list_setter<TaskStatus>("opds_set_tasks", &RemoteState::task_statuses);
  register_list_setter<DownloadStatus>("opds_set_downloads", &RemoteState::downloads);
  register_list_setter<ActivityRecord>("opds_set_activity", &RemoteState::activity);
  register_take<TaskReq>("opds_take_tasks", &RemoteState::tasks);
  register_take<DownloadControl>("opds_take_controls", &RemoteState::controls);
  register_take<DownloadReq>("opds_take_downloads", &RemoteState::pending);
  register_command("opds_tunnel_start", [](Call& c) -> Result<json> {
    // The tunnel has a state of its own, TunnelAgent, and this handler does not check that the
    // catalog server runs: the caller names the port to use in localPort. Only the username and
    // password are optional.
    TunnelOptions o;
    o.token = c.args.req<std::string>("token");
    o.relay_url = c.args.req<std::string>("relayUrl");
    o.local_port = c.args.req<std::uint16_t>("localPort");
    o.username = c.args.opt<std::string>("username");
    o.password = c.args.opt<std::string>("password");
    return answer(tunnel_start(c.app.state<TunnelAgent>(), o));
  });
  register_command("opds_tunnel_stop",
                   [](Call& c) -> Result<json> { return json(tunnel_stop(c.app.state<TunnelAgent>())); });
  register_command("opds_tunnel_status",
                   [](Call& c) -> Result<json> { return json(tunnel_status(c.app.state<TunnelAgent>())); });
  register_command("opds_qr", [](Call& c) -> Result<json> { return answer(qr_svg(c.args.req<std::string>("url"))); });
  register_command("opds_password_get", [](Call&) -> Result<json> {
    namespace credentials = services::credentials;
    // A missing password is answered as "", the same text opds_password_set takes as a request to
    // remove it, so a value read here can be sent back unchanged.
    auto kept = credentials::load(credentials::kOpdsItem);
    return json{{"password", kept.value.value_or("")}, {"keyring", kept.in_keyring}};
  });
  register_command("opds_password_set", [](Call& c) -> Result<json> {
    namespace credentials = services::credentials;
    // This handler deals with the credential store alone; opds_start takes its password from its
    // own arguments.
    auto password = c.args.req<std::string>("password");
    // An empty password removes the stored one.
    if (password.empty()) return json{{"keyring", credentials::erase(credentials::kOpdsItem)}};
    auto kept = credentials::store(credentials::kOpdsItem, password);
    if (!kept) return fail(kept.error());
    return json{{"keyring", *kept}};
  });
  register_command("opds_clients", [](Call& c) -> Result<json> {
    // The clock is read once the lock is held, so time spent waiting for the lock does not make
    // the `now` given to recent_clients() stale. A stopped server has no clients to list and
    // answers [].
    return with_state(
        c, [](RemoteState& s) { return json(recent_clients(s, unix_now())); }, json::array());
  });
}

}  // namespace varnel::opds
