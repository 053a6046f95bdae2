// The host services' commands. Each handler reads its keys in table order.
#include "shell/services/commands.h"

#include "shell/dispatcher.h"
#include "shell/services/credentials.h"
#include "shell/services/device_id.h"
#include "shell/services/keep_awake.h"
#include "shell/services/netfs.h"
#include "shell/services/open_folder.h"
#include "shell/services/sys_stats.h"

namespace varnel::services {
namespace {

// Reads the ports in order, stopping at the first bad one; the code after each fail call relies on
// it not returning. An empty array passes and gives an empty list, and the number of ports is
// limited later, in netfs::check_ports.
std::vector<std::uint16_t> read_ports(Call& c) {
  const json& v = c.args.raw("ports");
  if (v.is_null()) c.args.fail("ports", "command net_check_ports missing required key ports");
  if (!v.is_array()) c.args.fail("ports", "invalid type: " + std::string(v.type_name()) + ", expected a sequence");
  std::vector<std::uint16_t> ports;
  for (const json& p : v) {
    if (!p.is_number_integer()) c.args.fail("ports", "invalid type: " + p.dump() + ", expected u16");
    // nlohmann's parser stores non-negative integers as unsigned and negative ones as signed, so
    // 65536 fails the first test and -1 the second. Comparing at 64 bits keeps a huge number from
    // wrapping into range.
    bool in_range = p.is_number_unsigned() ? p.get<std::uint64_t>() <= 65535 : p.get<std::int64_t>() >= 0;
    if (!in_range) c.args.fail("ports", "invalid value: integer `" + p.dump() + "`, expected u16");
    ports.push_back(static_cast<std::uint16_t>(p.get<std::int64_t>()));
  }
  return ports;
}

Failure not_kept(const std::string& name) { return fail("Varnel keeps no credential named \"" + name + "\"."); }

}  // namespace

void register_commands() {
  register_command("open_folder", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    return answer(open_folder(path));
  });
  register_command("device_id", [](Call&) -> Result<json> { return json(device_id()); });
  register_command("set_keep_awake", [](Call& c) -> Result<json> {
    auto on = c.args.req<bool>("on");
    return json(keep_awake::set(on));
  });
  register_command("sys_stats", [](Call&) -> Result<json> { return answer(sys_stats::sys_stats()); });
  register_command("net_mount", [](Call& c) -> Result<json> {
    auto url = c.args.req<std::string>("url");
    auto user = c.args.opt<std::string>("user");
    return answer(netfs::mount_blocking(url, user));
  });
  register_command("net_check_ports", [](Call& c) -> Result<json> {
    auto host = c.args.req<std::string>("host");
    auto ports = read_ports(c);
    return json(netfs::check_ports(host, ports));
  });
  register_command("library_root_info", [](Call& c) -> Result<json> {
    auto roots = c.args.req<std::vector<std::string>>("roots");
    return json(netfs::root_info(roots));
  });
  register_command("credential_get", [](Call& c) -> Result<json> {
    auto name = c.args.req<std::string>("name");
    // Checked before the store is touched. The catalog password's name, opds, isn't accepted, so
    // the three credential commands can't reach it.
    if (!credentials::accepted(name)) return not_kept(name);
    auto kept = credentials::load(name);
    // keyring false with a null value can mean that the keyring didn't answer, while true with
    // null means that it answered and holds nothing.
    return json{{"value", kept.value ? json(*kept.value) : json(nullptr)}, {"keyring", kept.in_keyring}};
  });
  register_command("credential_set", [](Call& c) -> Result<json> {
    auto name = c.args.req<std::string>("name");
    auto value = c.args.req<std::string>("value");
    if (!credentials::accepted(name)) return not_kept(name);
    auto kept = credentials::store(name, value);
    // Only a value holding NUL or over the size limit fails here. An unreachable keyring is still
    // a success, with keyring false and the value kept for this run.
    if (!kept) return fail(kept.error());
    return json{{"keyring", *kept}};
  });
  register_command("credential_delete", [](Call& c) -> Result<json> {
    auto name = c.args.req<std::string>("name");
    if (!credentials::accepted(name)) return not_kept(name);
    return json{{"keyring", credentials::erase(name)}};
  });
}

}  // namespace varnel::services
