/*
 * Carries out the stop, uninstall and update-check actions of the managed server and registers all
 * its commands. Stopping goes in two stages: kill_managed ends the processes this program holds,
 * then a port sweep deals with whatever still answers. The update check compares the version the
 * running server reports with the latest release tag. Installing and updating are passed on to
 * install_and_start and update.
 */
#include "sources/managed/commands.h"

#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/dispatcher.h"
#include "sources/managed/server.h"

namespace varnel::suwayomi_manage {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::uint64_t> numbers_of(std::string_view s) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // A run of digits too large for 64 bits makes from_chars fail and is left out of the list, and
    // the scan goes on after it.
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + j, n);
    if (ec == std::errc() && end == s.data() + j) out.push_back(n);
    i = j;
  }
  return out;
}

std::optional<std::string> running_version() {
  net::ClientOptions o;
  o.user_agent.clear();
  o.total = 4000ms;
  auto client = net::http_client(o);
  if (!client) return std::nullopt;
  auto reply = client->get(kHealthUrl);
  if (!reply) return std::nullopt;
  // Parsing with exceptions off gives a discarded value on bad JSON, which is not an object. The
  // checks must keep this order, as indexing a non-object by key would throw.
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string()) return std::nullopt;
  return doc["version"].get<std::string>();
}

void sweep_while_answering(int rounds) {
  // Sleeps before each probe to give the processes time to exit. Ten rounds wait at most 4 s in
  // sleeps, and the first silent probe ends the loop early.
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(400ms);
    if (!about_ok()) return;
    kill_on_managed_port();
  }
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateInfo& u) {
  nlohmann::ordered_json j;
  j["current"] = u.current ? nlohmann::ordered_json(*u.current) : nlohmann::ordered_json(nullptr);
  j["latest"] = u.latest ? nlohmann::ordered_json(*u.latest) : nlohmann::ordered_json(nullptr);
  j["update_available"] = u.update_available;
  return j;
}

bool version_newer(std::string_view a, std::string_view b) {
  auto na = numbers_of(a), nb = numbers_of(b);
  if (na.empty() || nb.empty()) return a != b;
  // Vectors compare element by element as numbers: "v2.1.10" gives {2, 1, 10}, which beats {2, 1,
  // 9}, though as text it would sort lower.
  return na > nb;
}

std::optional<std::string> latest_tag() {
  auto client = release_client();
  if (!client) return std::nullopt;
  auto feed = latest_release(*client);
  if (!feed || !feed->is_object() || !feed->contains("tag_name") || !(*feed)["tag_name"].is_string())
    return std::nullopt;
  return (*feed)["tag_name"].get<std::string>();
}

void managed_stop() {
  kill_managed();
  std::this_thread::sleep_for(400ms);
  if (about_ok()) kill_on_managed_port();
}

bool idle_stop() {
  // Asked before the kill, since the answer is whether there was something to end. The port is not
  // swept here, unlike in managed_stop.
  if (!holds_managed()) return false;
  kill_managed();
  return true;
}

Result<ManagedStatus> uninstall(App& app) {
  kill_managed();
  sweep_while_answering(10);
  auto base = base_dir(app);
  if (!base) return fail(base.error());
  std::error_code ec;
  if (fs::exists(*base, ec)) {
    // The base folder holds "data" as well as "server", so the server's own data goes too. The
    // processes are stopped first so that none keeps writing there.
    fs::remove_all(*base, ec);
    if (ec) return fail(ec.message());
  }
  return managed_status(app);
}

UpdateInfo check_update(App& app) {
  UpdateInfo u;
  // Without an installed jar the port is not asked, so some other server answering there is not
  // taken for ours. With either version unknown, no update is offered.
  if (server_jar(app)) u.current = running_version();
  u.latest = latest_tag();
  u.update_available = u.current && u.latest && version_newer(*u.latest, *u.current);
  return u;
}

void register_commands() {
  register_command("suwayomi_install_and_start", [](Call& c) -> Result<json> {
    auto r = install_and_start(c.app);
    if (!r) return fail(r.error());
    return to_json(*r);
  });
  register_command("suwayomi_update", [](Call& c) -> Result<json> {
    auto r = update(c.app);
    if (!r) return fail(r.error());
    return to_json(*r);
  });
  register_command("suwayomi_managed_status", [](Call& c) -> Result<json> { return to_json(managed_status(c.app)); });
  register_command("suwayomi_managed_stop", [](Call&) -> Result<json> {
    managed_stop();
    return json(nullptr);
  });
  register_command("suwayomi_idle_stop", [](Call&) -> Result<json> { return json(idle_stop()); });
  register_command("suwayomi_uninstall", [](Call& c) -> Result<json> {
    auto r = uninstall(c.app);
    if (!r) return fail(r.error());
    return to_json(*r);
  });
  register_command("suwayomi_check_update", [](Call& c) -> Result<json> { return to_json(check_update(c.app)); });
}

}  // namespace varnel::suwayomi_manage
